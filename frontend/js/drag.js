// Pointer, wheel and key movement of a knob or fader turned into values.

import { fromUnit, rangeOf, snap, toUnit } from './params.js';

// Vertical travel in CSS pixels (of the unscaled drawing) for the full range.
export const FULL_TRAVEL_PX = 200;
export const FINE_FACTOR = 10;

// A vertical drag that started at `startValue` with the pointer at `startY`
// (positive y is downwards). The start is kept as a position along the
// travel, so a stepped control moves one step per 1/steps of the travel and
// never drifts. When the fine modifier is pressed or released mid-drag the
// drag carries on from where it is: it re-anchors at the current position.
export class DragTracker {
  constructor(row, startValue, startY, fine) {
    this.row = row;
    this.anchorValue = startValue;
    this.anchorY = startY;
    this.fine = fine;
    this.unit = toUnit(row, startValue);
  }

  move(y, fine) {
    const travel = FULL_TRAVEL_PX * (this.fine ? FINE_FACTOR : 1);
    const unit = this.unit - (y - this.anchorY) / travel;
    if (fine !== this.fine) {
      this.fine = fine;
      this.anchorY = y;
      this.unit = Math.min(Math.max(unit, 0), 1);
      return fromUnit(this.row, this.unit);
    }
    return fromUnit(this.row, unit);
  }
}

// One increment of `fraction` of the range (wheel: 1/100, arrows: 1/100,
// Page Up/Down: 1/10), at least one step for stepped rows.
export function nudge(row, value, direction, fraction) {
  const { min, max } = rangeOf(row);
  const step = row.kind === 'continuous' ? row.step : 1;
  let delta = (max - min) * fraction;
  if (step > 0) delta = Math.max(step, Math.round(delta / step) * step);
  return snap(row, value + direction * delta);
}

// What a key press does to a focused knob or fader: a new value, or null
// when the key is not one of ours.
export function keyValue(row, value, key, defaultValue) {
  const { min, max } = rangeOf(row);
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return nudge(row, value, +1, 0.01);
    case 'ArrowDown':
    case 'ArrowLeft':
      return nudge(row, value, -1, 0.01);
    case 'PageUp':
      return nudge(row, value, +1, 0.1);
    case 'PageDown':
      return nudge(row, value, -1, 0.1);
    case 'Home':
      return min;
    case 'End':
      return max;
    case 'Delete':
    case 'Backspace':
      return defaultValue;
    default:
      return null;
  }
}

// Wheel: one notch is 1/100 of the range; fine divides it by ten. deltaY is
// negative when the wheel turns away from the user (up).
export function wheelValue(row, value, deltaY, fine) {
  if (deltaY === 0) return value;
  const step = row.kind === 'continuous' ? row.step : 1;
  const fraction = step > 0 ? 0.01 : fine ? 0.001 : 0.01;
  return nudge(row, value, deltaY < 0 ? +1 : -1, fraction);
}

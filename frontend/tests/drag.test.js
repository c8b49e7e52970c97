import test from 'node:test';
import assert from 'node:assert/strict';

import { DragTracker, keyValue, wheelValue } from '../js/drag.js';
import { TABLE } from './support.js';

const close = (a, b) => Math.abs(a - b) < 1e-9;

test('a vertical drag covers the range in 200 px, ten times finer with the modifier', () => {
  const gain = TABLE.key('amp.gain'); // 0..10
  const input = TABLE.key('input'); // -24..24
  const cases = [
    // row, start value, pointer travel (down is positive), fine, value
    [gain, 5, -100, false, 10],
    [gain, 5, 100, false, 0],
    [gain, 5, -40, false, 7],
    [gain, 5, -400, false, 10],
    [gain, 5, -100, true, 5.5],
    [gain, 5, 20, true, 4.9],
    [input, 0, -50, false, 12],
    [input, 0, 200, false, -24],
  ];
  for (const [row, start, dy, fine, expected] of cases) {
    const drag = new DragTracker(row, start, 300, fine);
    const got = drag.move(300 + dy, fine);
    assert.ok(close(got, expected), `${row.key} from ${start} by ${dy}${fine ? ' fine' : ''}: ${got}`);
  }
});

test('stepped controls move in whole steps and the modifier re-anchors mid-drag', () => {
  const transpose = TABLE.key('transpose'); // -12..12 step 1
  const drag = new DragTracker(transpose, 0, 0, false);
  assert.equal(drag.move(-200 / 24, false), 1);
  assert.equal(drag.move(-200 / 24 * 2.4, false), 2);
  assert.equal(drag.move(-200 / 24 * 2.6, false), 3);

  const gain = TABLE.key('amp.gain');
  const fine = new DragTracker(gain, 5, 0, false);
  assert.ok(close(fine.move(-50, false), 7.5));
  assert.ok(close(fine.move(-50, true), 7.5)); // modifier pressed: no jump
  assert.ok(close(fine.move(-150, true), 8));
  assert.ok(close(fine.move(-150, false), 8)); // released: no jump
  assert.ok(close(fine.move(-170, false), 9));
});

test('keys and wheel step by a hundredth, a tenth with page keys, whole steps when stepped', () => {
  const gain = TABLE.key('amp.gain');
  const transpose = TABLE.key('transpose');
  const division = TABLE.key('dly.division');
  const cases = [
    [gain, 5, 'ArrowUp', 5.1],
    [gain, 5, 'ArrowRight', 5.1],
    [gain, 5, 'ArrowDown', 4.9],
    [gain, 5, 'PageUp', 6],
    [gain, 5, 'PageDown', 4],
    [gain, 9.95, 'PageUp', 10],
    [gain, 5, 'Home', 0],
    [gain, 5, 'End', 10],
    [gain, 5, 'Delete', gain.default],
    [transpose, 0, 'ArrowUp', 1],
    [transpose, 0, 'PageUp', 2],
    [division, 6, 'ArrowUp', 6],
    [gain, 5, 'a', null],
  ];
  for (const [row, v, key, expected] of cases) {
    const got = keyValue(row, v, key, row.default);
    assert.ok(expected === null ? got === null : close(got, expected), `${row.key} ${key}: ${got}`);
  }
  assert.ok(close(wheelValue(gain, 5, -100, false), 5.1));
  assert.ok(close(wheelValue(gain, 5, 100, false), 4.9));
  assert.ok(close(wheelValue(gain, 5, -100, true), 5.01));
  assert.equal(wheelValue(transpose, 0, -3, true), 1);
  assert.equal(wheelValue(gain, 5, 0, false), 5);
});

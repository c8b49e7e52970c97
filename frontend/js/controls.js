// The page's controls: knobs, faders, switches and lists, each bound to one
// parameter. A control draws only when its value changed; dragging, wheel,
// keys, double-click and the value text's edit field go through the editor
// (main.js), which owns the bridge.

import { DragTracker, keyValue, wheelValue } from './drag.js';
import { valueText, quantityText } from './format.js';
import { arcOrigin, rangeOf, snap, toUnit } from './params.js';

const SVG = 'http://www.w3.org/2000/svg';
const SWEEP = 270;

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

// Host automation redraws controls many times a second, and a value that
// moved a little often keeps its text and its drawing to the hundredth of a
// degree: writing the same attribute or text again still costs the browser a
// style, layout or paint pass, so only what differs is written.
function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
  return node;
}

export { el };

// An arc of the dial between two positions 0..1 of its travel.
function arcPath(r, from, to) {
  const a0 = (-SWEEP / 2 + SWEEP * Math.min(from, to) - 90) * (Math.PI / 180);
  const a1 = (-SWEEP / 2 + SWEEP * Math.max(from, to) - 90) * (Math.PI / 180);
  if (a1 - a0 < 1e-4) return '';
  const large = a1 - a0 > Math.PI ? 1 : 0;
  const p = (a) => `${(50 + r * Math.cos(a)).toFixed(2)} ${(50 + r * Math.sin(a)).toFixed(2)}`;
  return `M ${p(a0)} A ${r} ${r} 0 ${large} 1 ${p(a1)}`;
}

class Control {
  constructor(editor, spec) {
    this.editor = editor;
    this.spec = spec;
    this.row = editor.table.key(spec.key);
    this.id = this.row.id;
    this.value = this.row.default;
    this.shown = undefined;
  }

  get name() {
    return this.row.name;
  }

  text(v = this.value) {
    return valueText(this.row, v);
  }

  quantity(v = this.value) {
    return quantityText(this.editor.table, this.row, v, this.editor.switchValues());
  }

  // A value from the plug-in (subscription, reply) or from the user.
  set(v) {
    this.value = v;
    if (this.shown !== v) {
      this.shown = v;
      this.draw();
    }
  }

  draw() {}
}

// A knob or a fader: anything that drags.
class Slider extends Control {
  constructor(editor, spec) {
    super(editor, spec);
    this.tracker = null;
  }

  attachSlider(target) {
    const { min, max } = rangeOf(this.row);
    target.setAttribute('role', 'slider');
    target.setAttribute('tabindex', '0');
    target.setAttribute('aria-label', this.row.name);
    target.setAttribute('aria-valuemin', String(min));
    target.setAttribute('aria-valuemax', String(max));
    target.setAttribute('aria-orientation', 'vertical');
    target.dataset.paramId = String(this.id);
    target.title = this.row.name;
    this.target = target;

    target.addEventListener('pointerdown', (e) => this.onPointerDown(e));
    target.addEventListener('pointermove', (e) => this.onPointerMove(e));
    target.addEventListener('pointerup', (e) => this.finishDrag(e));
    target.addEventListener('pointercancel', (e) => this.finishDrag(e));
    target.addEventListener('lostpointercapture', (e) => this.finishDrag(e));
    target.addEventListener('dblclick', (e) => {
      e.preventDefault();
      this.editor.resetToDefault(this);
    });
    target.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    target.addEventListener('keydown', (e) => this.onKey(e));
    target.addEventListener('pointerenter', () => this.editor.showBubble(this));
    target.addEventListener('pointerleave', () => {
      if (!this.tracker) this.editor.hideBubble(this);
    });
    target.addEventListener('focus', () => this.editor.showBubble(this));
    target.addEventListener('blur', () => this.editor.hideBubble(this));
  }

  onPointerDown(e) {
    if (e.button !== 0 || this.tracker) return;
    e.preventDefault();
    this.target.focus({ preventScroll: true });
    this.target.setPointerCapture(e.pointerId);
    this.pointerId = e.pointerId;
    this.tracker = new DragTracker(this.row, this.value, e.clientY / this.editor.scale, e.shiftKey);
    this.root.classList.add('is-dragging');
    this.editor.gestures.begin(this.id);
    this.editor.showBubble(this);
  }

  onPointerMove(e) {
    if (!this.tracker || e.pointerId !== this.pointerId) return;
    const v = this.tracker.move(e.clientY / this.editor.scale, e.shiftKey);
    if (v !== this.value) {
      this.set(v);
      this.editor.gestures.value(this.id, v);
      this.editor.userChanged(this);
    }
  }

  finishDrag(e) {
    if (!this.tracker || (e && e.pointerId !== this.pointerId)) return;
    this.cancelDrag();
  }

  // Also called when the page is hidden mid-drag.
  cancelDrag() {
    if (!this.tracker) return;
    this.tracker = null;
    this.root.classList.remove('is-dragging');
    this.editor.echo.hold(this.id, this.value);
    this.editor.gestures.end(this.id);
    if (!this.target.matches(':hover')) this.editor.hideBubble(this);
  }

  onWheel(e) {
    e.preventDefault();
    const v = wheelValue(this.row, this.value, e.deltaY, e.shiftKey);
    this.editor.commitOnce(this, v);
  }

  onKey(e) {
    const v = keyValue(this.row, this.value, e.key, this.row.default);
    if (v === null) return;
    e.preventDefault();
    if (e.key === 'Delete' || e.key === 'Backspace') {
      this.editor.resetToDefault(this);
      return;
    }
    this.editor.commitOnce(this, v);
  }

  drawAria() {
    setAttr(this.target, 'aria-valuenow', String(this.value));
    setAttr(this.target, 'aria-valuetext', this.text());
  }

  makeValueText(extraClass = '') {
    const text = el('span', { class: `value-text ${extraClass}`.trim(), 'data-value-for': String(this.id) });
    text.title = `${this.row.name}: click to type a value`;
    text.addEventListener('click', () => this.editor.editText(this, text));
    this.valueEl = text;
    return text;
  }

  drawValueText() {
    const t = this.text();
    // The edit field stands in the text's place while the user types.
    if (this.valueEl.firstElementChild?.classList.contains('value-edit')) return;
    if (this.drawnText === t) {
      // unchanged
    } else if (this.row.unit && this.spec.type === 'fader') {
      // Narrow columns show the number; the unit stays in the text for
      // readers and tests, and the panel prints it once.
      this.valueEl.replaceChildren(t.slice(0, t.length - this.row.unit.length - 1), el('span', { class: 'unit', text: ` ${this.row.unit}` }));
    } else {
      this.valueEl.textContent = t;
    }
    this.drawnText = t;
    if (this.qtyEl) setText(this.qtyEl, this.quantity() ?? '');
  }
}

export class Knob extends Slider {
  build() {
    const size = this.spec.size ?? 'm';
    // The knob's body (scale, track, cap) is an image of ours under the
    // dial, drawn once; only the arc and the pointer move with the value.
    const dial = el('div', { class: 'knob-dial' });
    const live = svg('svg', { class: 'knob-live', viewBox: '0 0 100 100', 'aria-hidden': 'true', focusable: 'false' });
    this.glow = svg('path', { class: 'knob-glow', d: '' });
    this.arc = svg('path', { class: 'knob-arc', d: '' });
    this.pointer = svg('g', { class: 'knob-pointer' });
    this.pointer.append(svg('line', { x1: 50, y1: 47, x2: 50, y2: 23 }));
    live.append(this.glow, this.arc, this.pointer);
    dial.append(live);

    this.qtyEl = this.editor.table.quantities[this.row.key] ? el('span', { class: 'value-qty', id: `qty-${this.id}` }) : null;
    this.root = el('div', { class: `ctl knob size-${size}`, 'data-key': this.row.key },
      el('div', { class: 'ctl-label', text: this.spec.label, title: this.row.name }),
      dial,
      el('div', { class: 'ctl-value' }, this.makeValueText(), this.qtyEl));
    this.attachSlider(dial);
    // Readers hear the physical quantity as the slider's description.
    if (this.qtyEl) dial.setAttribute('aria-describedby', this.qtyEl.id);
    return this.root;
  }

  draw() {
    const u = toUnit(this.row, this.value);
    const origin = toUnit(this.row, arcOrigin(this.row));
    const arc = arcPath(40, origin, u);
    setAttr(this.glow, 'd', arc);
    setAttr(this.arc, 'd', arc);
    setAttr(this.pointer, 'transform', `rotate(${(-SWEEP / 2 + SWEEP * u).toFixed(2)} 50 50)`);
    this.drawValueText();
    this.drawAria();
  }
}

export class Fader extends Slider {
  build() {
    const track = el('div', { class: 'fader-track' });
    this.fill = el('div', { class: 'fader-fill' });
    this.thumb = el('div', { class: 'fader-thumb' });
    track.append(el('div', { class: 'fader-zero' }), this.fill, this.thumb);
    const slot = el('div', { class: 'fader-slot' }, track);
    this.root = el('div', { class: 'ctl fader', 'data-key': this.row.key },
      el('div', { class: 'ctl-value' }, this.makeValueText('compact')),
      slot,
      el('div', { class: 'ctl-label', text: this.spec.label, title: this.row.name }));
    this.attachSlider(slot);
    return this.root;
  }

  draw() {
    const u = toUnit(this.row, this.value);
    const origin = toUnit(this.row, arcOrigin(this.row));
    this.thumb.style.bottom = `${(u * 100).toFixed(2)}%`;
    this.fill.style.bottom = `${(Math.min(u, origin) * 100).toFixed(2)}%`;
    this.fill.style.height = `${(Math.abs(u - origin) * 100).toFixed(2)}%`;
    this.drawValueText();
    this.drawAria();
  }
}

// A switch: a toggle button with an LED, or a pedal's footswitch. One click
// is one whole gesture.
export class Switch extends Control {
  build() {
    const footswitch = this.spec.type === 'footswitch';
    this.button = el('button', {
      type: 'button',
      class: footswitch ? 'footswitch' : 'toggle',
      role: 'switch',
      'aria-label': this.row.name,
      'aria-checked': 'false',
      'data-param-id': String(this.id),
      title: this.row.name,
    });
    if (footswitch) {
      this.button.append(el('span', { class: 'footswitch-cap' }));
    } else {
      this.button.append(el('span', { class: 'led' }), el('span', { class: 'toggle-label', text: this.spec.label }));
    }
    this.button.addEventListener('click', () => this.editor.commitOnce(this, this.value >= 0.5 ? 0 : 1));
    this.root = this.button;
    return this.root;
  }

  draw() {
    const on = this.value >= 0.5;
    this.button.setAttribute('aria-checked', on ? 'true' : 'false');
    this.button.classList.toggle('is-on', on);
    for (const listener of this.editor.switchListeners.get(this.row.key) ?? []) listener(on);
  }
}

// A stepped choice as a native list of the plug-in's value texts.
export class Choice extends Control {
  build() {
    this.select = el('select', { 'aria-label': this.row.name, 'data-param-id': String(this.id), title: this.row.name });
    this.row.labels.forEach((label, i) => this.select.append(el('option', { value: String(i), text: label })));
    this.select.addEventListener('change', () => {
      const v = snap(this.row, this.row.min + Number(this.select.value));
      this.editor.commitOnce(this, v);
    });
    // A division shows the time it stands for at the chain's tempo.
    this.qtyEl = this.quantity() !== null ? el('span', { class: 'value-qty' }) : null;
    this.root = el('label', { class: `ctl choice choice-${this.row.key.replace('.', '-')}`, 'data-key': this.row.key },
      el('span', { class: 'ctl-label', text: this.spec.label }),
      el('span', { class: 'select-wrap' }, this.select),
      this.qtyEl);
    return this.root;
  }

  draw() {
    const c = Math.min(Math.max(Math.round(this.value - this.row.min), 0), this.row.labels.length - 1);
    this.select.value = String(Number.isFinite(c) ? c : 0);
    if (this.qtyEl) setText(this.qtyEl, this.quantity() ?? '');
  }
}

export function makeControl(editor, spec) {
  switch (spec.type) {
    case 'knob':
      return new Knob(editor, spec);
    case 'fader':
      return new Fader(editor, spec);
    case 'toggle':
    case 'footswitch':
      return new Switch(editor, spec);
    case 'select':
      return new Choice(editor, spec);
    default:
      throw new Error(`unknown control type ${spec.type}`);
  }
}

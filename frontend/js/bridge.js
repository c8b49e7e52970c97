// The page's side of the plug-in's commands: gestures whose values are sent
// at most once per animation frame, and the bookkeeping that makes sure every
// begun gesture gets its end (pointer lost, page hidden, page unloading).

export class GestureSender {
  // invoke: (command, args) => Promise; frame: (callback) => handle, the
  // browser's requestAnimationFrame in the page.
  constructor(invoke, frame) {
    this.invoke = invoke;
    this.frame = frame;
    this.open = new Set();
    this.pending = new Map();
    this.scheduled = false;
  }

  isOpen(id) {
    return this.open.has(id);
  }

  begin(id) {
    if (this.open.has(id)) return;
    this.open.add(id);
    this.send('begin_parameter_gesture', { parameterId: id });
  }

  // The latest value of each id wins within one frame.
  value(id, value) {
    this.pending.set(id, value);
    if (!this.scheduled) {
      this.scheduled = true;
      this.frame(() => this.flush());
    }
  }

  flush() {
    this.scheduled = false;
    const values = [...this.pending];
    this.pending.clear();
    for (const [id, value] of values) this.send('set_parameter_value', { parameterId: id, value });
  }

  end(id) {
    if (!this.open.has(id)) return;
    if (this.pending.has(id)) {
      const value = this.pending.get(id);
      this.pending.delete(id);
      this.send('set_parameter_value', { parameterId: id, value });
    }
    this.open.delete(id);
    this.send('end_parameter_gesture', { parameterId: id });
  }

  endAll() {
    for (const id of [...this.open]) this.end(id);
  }

  // A complete gesture in one go: a switch click or a list choice.
  once(id, value) {
    this.pending.delete(id);
    this.send('begin_parameter_gesture', { parameterId: id });
    this.send('set_parameter_value', { parameterId: id, value });
    this.send('end_parameter_gesture', { parameterId: id });
  }

  send(command, args) {
    // A refused call must not break the page; there is nobody to tell.
    try {
      Promise.resolve(this.invoke(command, args)).catch(() => {});
    } catch {
      // no bridge (the page opened outside the editor)
    }
  }
}

// After the page sends a value, the plug-in may still deliver values it
// queued before it saw ours; showing those would make a released knob or a
// clicked switch jump back for a frame. A hold keeps the page's value until
// the plug-in echoes it (as its 32-bit float) or `ms` have passed.
export class EchoHold {
  constructor(now = () => performance.now(), ms = 250) {
    this.now = now;
    this.ms = ms;
    this.held = new Map();
  }

  hold(id, value) {
    this.held.set(id, { value: Math.fround(value), until: this.now() + this.ms });
  }

  // Whether an incoming value for `id` should be shown.
  accepts(id, value) {
    const h = this.held.get(id);
    if (!h) return true;
    if (this.now() >= h.until || Math.abs(value - h.value) <= 1e-6 * Math.max(1, Math.abs(h.value))) {
      this.held.delete(id);
      return true;
    }
    return false;
  }
}

// Coalesces calls to `fn` until `ms` have passed without one; `flush` runs a
// pending call at once (used when the page goes away).
export function debounce(fn, ms, timers = globalThis) {
  let handle = null;
  let lastArgs = null;
  const run = () => {
    handle = null;
    const args = lastArgs;
    lastArgs = null;
    fn(...args);
  };
  const debounced = (...args) => {
    lastArgs = args;
    if (handle !== null) timers.clearTimeout(handle);
    handle = timers.setTimeout(run, ms);
  };
  debounced.flush = () => {
    if (handle === null) return;
    timers.clearTimeout(handle);
    run();
  };
  debounced.pending = () => handle !== null;
  return debounced;
}

// The resize handle: one drag id per drag, one request per frame with the
// latest size. The page asks in logical pixels and leaves the editor's
// limits to the plug-in, which keeps them in host pixels: at any scale but 1
// the two differ, and limits applied here would make the window jump as soon
// as the handle moves.
export class ResizeSender {
  constructor(invoke, frame) {
    this.invoke = invoke;
    this.frame = frame;
    this.dragId = 0;
    this.active = false;
    this.size = null;
    this.scheduled = false;
  }

  // Whole pixels, never less than one.
  static wholeSize(width, height) {
    return { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
  }

  begin(width, height) {
    this.dragId += 1;
    this.active = true;
    this.invoke('begin_gui_resize_drag', { request: { dragId: this.dragId, width, height } }).catch(() => {});
  }

  move(width, height) {
    if (!this.active || !Number.isFinite(width) || !Number.isFinite(height)) return;
    this.size = ResizeSender.wholeSize(width, height);
    if (!this.scheduled) {
      this.scheduled = true;
      this.frame(() => this.flush());
    }
  }

  flush() {
    this.scheduled = false;
    if (!this.size) return;
    const { width, height } = this.size;
    this.size = null;
    this.invoke('request_gui_resize', { request: { width, height, dragId: this.dragId } }).catch(() => {});
  }

  end() {
    if (!this.active) return;
    this.flush();
    this.active = false;
    this.invoke('end_gui_resize_drag', { request: { dragId: this.dragId } }).catch(() => {});
  }
}

// Host values reach the page every poll tick (33 ms). Each is drawn at the
// next animation frame, the latest value of a control winning. Every control
// a frame redraws costs the browser a repaint of its own, so after a frame
// that redrew many, the next one waits a little (`msPerControl` for each,
// at most `maxGap` ms): a few automated controls follow every tick, while a
// whole panel under automation is drawn about a dozen times a second, which
// keeps the page well under a core. The user's own changes do not pass here.
export class HostFrames {
  // draw: (id, value) => whether the control changed; frame: the browser's
  // requestAnimationFrame; timers: setTimeout; now: milliseconds.
  constructor(draw, { frame, timers = globalThis, now = () => performance.now(), msPerControl = 1, maxGap = 60 } = {}) {
    this.draw = draw;
    this.frame = frame;
    this.timers = timers;
    this.now = now;
    this.msPerControl = msPerControl;
    this.maxGap = maxGap;
    this.pending = new Map();
    this.scheduled = false;
    this.last = -Infinity;
    this.gap = 0;
    this.onDrawn = null;
  }

  put(id, value) {
    this.pending.set(id, value);
    if (this.scheduled) return;
    this.scheduled = true;
    // A wait shorter than half a frame is left to the frame itself.
    const wait = this.last + this.gap - this.now();
    if (wait > 8) this.timers.setTimeout(() => this.frame(() => this.run()), wait);
    else this.frame(() => this.run());
  }

  has(id) {
    return this.pending.has(id);
  }

  // A value the page itself just set wins over one still waiting here.
  forget(id) {
    this.pending.delete(id);
  }

  run() {
    this.scheduled = false;
    const values = [...this.pending];
    this.pending.clear();
    let drawn = 0;
    for (const [id, value] of values) if (this.draw(id, value)) drawn += 1;
    this.last = this.now();
    this.gap = Math.min(this.maxGap, drawn * this.msPerControl);
    if (this.onDrawn) this.onDrawn(values.length);
  }
}

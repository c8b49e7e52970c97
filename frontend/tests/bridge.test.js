import test from 'node:test';
import assert from 'node:assert/strict';

import { debounce, EchoHold, GestureSender, HostFrames, ResizeSender } from '../js/bridge.js';

// A recording bridge and a frame clock the test advances by hand.
function rig() {
  const calls = [];
  const frames = [];
  const invoke = (cmd, args) => {
    calls.push([cmd, args]);
    return Promise.resolve({ ok: true });
  };
  const frame = (fn) => frames.push(fn);
  const tick = () => frames.splice(0).forEach((fn) => fn());
  return { calls, frames, invoke, frame, tick };
}

const names = (calls) => calls.map(([cmd, args]) => `${cmd} ${JSON.stringify(args)}`);

test('a drag is begin, at most one value per frame, end; the last value is never lost', () => {
  const r = rig();
  const g = new GestureSender(r.invoke, r.frame);
  g.begin(22);
  g.value(22, 6.3);
  g.value(22, 6.4);
  assert.equal(r.frames.length, 1);
  r.tick();
  g.value(22, 6.6);
  g.value(22, 6.7);
  g.end(22); // before the frame: the pending value goes out first
  r.tick();
  assert.deepEqual(names(r.calls), [
    'begin_parameter_gesture {"parameterId":22}',
    'set_parameter_value {"parameterId":22,"value":6.4}',
    'set_parameter_value {"parameterId":22,"value":6.7}',
    'end_parameter_gesture {"parameterId":22}',
  ]);
  assert.equal(g.isOpen(22), false);
});

test('every open gesture is ended when the page is hidden, and only once', () => {
  const r = rig();
  const g = new GestureSender(r.invoke, r.frame);
  g.begin(22);
  g.begin(22); // a second press on the same control does not begin twice
  g.begin(41);
  g.value(41, 3);
  g.endAll();
  g.endAll();
  g.end(22);
  assert.deepEqual(names(r.calls), [
    'begin_parameter_gesture {"parameterId":22}',
    'begin_parameter_gesture {"parameterId":41}',
    'end_parameter_gesture {"parameterId":22}',
    'set_parameter_value {"parameterId":41,"value":3}',
    'end_parameter_gesture {"parameterId":41}',
  ]);
});

test('a click is one whole gesture and a refused call does not throw', async () => {
  const r = rig();
  const g = new GestureSender(r.invoke, r.frame);
  g.once(70, 1);
  assert.deepEqual(names(r.calls), [
    'begin_parameter_gesture {"parameterId":70}',
    'set_parameter_value {"parameterId":70,"value":1}',
    'end_parameter_gesture {"parameterId":70}',
  ]);
  const failing = new GestureSender(() => Promise.reject(new Error('invalid parameter')), r.frame);
  failing.once(1, 0);
  const throwing = new GestureSender(() => {
    throw new Error('no bridge');
  }, r.frame);
  throwing.once(1, 0);
  await new Promise((resolve) => setImmediate(resolve));
});

test('resize drags send one whole-pixel request per frame under one drag id', () => {
  const r = rig();
  const s = new ResizeSender(r.invoke, r.frame);
  s.move(1400, 900); // no drag: nothing
  s.begin(1320, 860);
  s.move(1340.4, 870);
  s.move(1000, 5000);
  r.tick();
  // Past the editor's limits the plug-in clamps (in host pixels, which are
  // logical ones times the scale); the page only keeps sizes positive.
  s.move(880.6, -40);
  r.tick();
  s.move(NaN, 700); // nothing
  s.move(1500, 1000);
  s.end();
  r.tick();
  s.begin(1500, 1000);
  s.end();
  assert.deepEqual(names(r.calls), [
    'begin_gui_resize_drag {"request":{"dragId":1,"width":1320,"height":860}}',
    'request_gui_resize {"request":{"width":1000,"height":5000,"dragId":1}}',
    'request_gui_resize {"request":{"width":881,"height":1,"dragId":1}}',
    'request_gui_resize {"request":{"width":1500,"height":1000,"dragId":1}}',
    'end_gui_resize_drag {"request":{"dragId":1}}',
    'begin_gui_resize_drag {"request":{"dragId":2,"width":1500,"height":1000}}',
    'end_gui_resize_drag {"request":{"dragId":2}}',
  ]);
});

test('debounce keeps the last call and flush runs it at once', () => {
  let now = 0;
  const timers = new Map();
  let next = 1;
  const fake = {
    setTimeout: (fn, ms) => {
      timers.set(next, { fn, at: now + ms });
      return next++;
    },
    clearTimeout: (h) => timers.delete(h),
  };
  const advance = (ms) => {
    now += ms;
    for (const [h, t] of [...timers]) {
      if (t.at <= now) {
        timers.delete(h);
        t.fn();
      }
    }
  };
  const seen = [];
  const save = debounce((v) => seen.push(v), 400, fake);
  save('a');
  advance(300);
  save('b');
  advance(300);
  assert.deepEqual(seen, []);
  advance(100);
  assert.deepEqual(seen, ['b']);
  save('c');
  assert.equal(save.pending(), true);
  save.flush();
  save.flush();
  assert.deepEqual(seen, ['b', 'c']);
  advance(1000);
  assert.deepEqual(seen, ['b', 'c']);
});

test('after a release the page keeps its value until the plug-in echoes it or time runs out', () => {
  let now = 0;
  const hold = new EchoHold(() => now, 250);
  assert.equal(hold.accepts(22, 3), true); // nothing held
  hold.hold(22, 8.7);
  assert.equal(hold.accepts(22, 8.5), false); // queued before ours
  assert.equal(hold.accepts(41, 1), true); // other ids pass
  assert.equal(hold.accepts(22, Math.fround(8.7)), true); // the echo, as a 32-bit float
  assert.equal(hold.accepts(22, 8.5), true); // then anything, e.g. automation
  hold.hold(22, 2);
  now = 249;
  assert.equal(hold.accepts(22, 1), false);
  now = 250;
  assert.equal(hold.accepts(22, 1), true); // an echo that never comes does not hold forever
});

test('host values are drawn once per frame, latest first; a frame that redrew many makes the next wait', () => {
  let clock = 0;
  const frames = [];
  const timeouts = [];
  const drawn = [];
  const shown = new Map();
  const hf = new HostFrames((id, value) => {
    if (shown.get(id) === value) return false;
    shown.set(id, value);
    drawn.push([id, value]);
    return true;
  }, {
    frame: (fn) => frames.push(fn),
    timers: { setTimeout: (fn, ms) => timeouts.push({ fn, at: clock + ms }) },
    now: () => clock,
    msPerControl: 1,
    maxGap: 60,
  });
  const frame = (ms) => {
    clock += ms;
    for (const t of timeouts.splice(0)) (t.at <= clock ? t.fn : () => timeouts.push(t))();
    frames.splice(0).forEach((fn) => fn());
  };

  // A few controls: drawn at the very next frame, each tick.
  hf.put(1, 0.5);
  hf.put(1, 0.6);
  hf.put(2, 0.1);
  assert.equal(frames.length, 1);
  frame(16);
  assert.deepEqual(drawn.splice(0), [[1, 0.6], [2, 0.1]]);
  hf.put(1, 0.7);
  assert.equal(frames.length, 1, 'two redrawn controls make no wait worth a timer');
  frame(16);
  assert.deepEqual(drawn.splice(0), [[1, 0.7]]);

  // Eighty-five controls at once: the next frame waits the longest gap.
  for (let id = 0; id < 85; id += 1) hf.put(id, 1);
  frame(16);
  assert.equal(drawn.splice(0).length, 85);
  for (let id = 0; id < 85; id += 1) hf.put(id, 2);
  assert.equal(frames.length, 0);
  assert.deepEqual(timeouts.map((t) => t.at - clock), [60]);
  frame(33);
  assert.equal(drawn.length, 0, 'nothing drawn before the gap');
  frame(33);
  assert.equal(drawn.splice(0).length, 85);

  // The page's own value wins over a host value still waiting.
  clock += 1000;
  hf.put(5, 3);
  hf.forget(5);
  assert.equal(hf.has(5), false);
  frame(16);
  assert.deepEqual(drawn, []);
});

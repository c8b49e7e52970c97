// The page in real headless Chromium, driven with mouse and keys through the
// DevTools protocol, against the development stand-in for the plug-in's
// bridge (dev/mock.js records every command the page sends). The same page
// through the real plug-in is exercised by the end-to-end tests.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch } from '../../dev/cdp.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const stage = process.env.TARROW_FRONTEND_STAGE;
if (!stage) throw new Error('TARROW_FRONTEND_STAGE must name the staged page folder');

async function serve() {
  // Whatever happens to the tests, the server never outlives them: it exits
  // when its stdin, held by this process, closes.
  const child = spawn(process.execPath, [join(here, '../../dev/serve.mjs'), stage, '0', '--exit-with-parent'], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const url = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(d.toString().trim()));
    child.once('exit', () => reject(new Error('page server exited')));
  });
  child.stdout.destroy();
  child.stdin.unref?.();
  child.unref();
  return { url, stop: () => child.kill() };
}

const server = await serve();
test.after(() => server.stop());
const browser = await launch({ width: 1320, height: 860 });
test.after(() => browser.close());

const b = browser;
const log = () => b.evaluate('window.__mockLog.map(e => e.cmd + " " + JSON.stringify(e.args))');
const clearLog = () => b.evaluate('window.__mockLog.length = 0');
const centre = (selector) =>
  b.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
const text = (id) => b.evaluate(`document.querySelector('[data-value-for="${id}"]').textContent`);
const settle = () => new Promise((r) => setTimeout(r, 120));
// Clicks a value text and waits for its edit field.
const openEdit = async (at) => {
  await b.mouse('mousePressed', at.x, at.y);
  await b.mouse('mouseReleased', at.x, at.y);
  await b.waitFor('document.activeElement && document.activeElement.classList.contains("value-edit")');
};
const GAIN = 22;

await b.navigate(server.url);
await b.waitFor('document.documentElement.dataset.values === "true" && document.querySelectorAll("#preset-menu option").length > 3', 30000);

test('every parameter has one control with its role and name', async () => {
  const controls = await b.evaluate(`[...document.querySelectorAll('[data-param-id]')].map(e => ({
    id: Number(e.dataset.paramId), tag: e.tagName, role: e.getAttribute('role'), label: e.getAttribute('aria-label'),
    hidden: !!e.closest('[hidden]') }))`);
  const ids = controls.map((c) => c.id).sort((x, y) => x - y);
  assert.deepEqual(ids, [...Array(85).keys()]);
  for (const c of controls) {
    assert.ok(c.label, `id ${c.id} has no label`);
    assert.ok(c.tag === 'SELECT' || c.role === 'slider' || c.role === 'switch', `id ${c.id}: ${c.tag} ${c.role}`);
  }
  assert.equal(await b.evaluate(`document.querySelector('[data-param-id="${GAIN}"]').getAttribute('aria-label')`), 'Amp Gain');
  assert.deepEqual(b.errors, []);
});

test('dragging a knob is one gesture whose values reach the plug-in in order', async () => {
  await clearLog();
  const c = await centre(`[data-param-id="${GAIN}"]`);
  await b.mouse('mouseMoved', c.x, c.y, { buttons: 0 });
  await b.mouse('mousePressed', c.x, c.y);
  for (let i = 1; i <= 5; i += 1) {
    await b.mouse('mouseMoved', c.x, c.y - 10 * i);
    await settle();
  }
  // The bubble shows the name and the value text while dragging.
  assert.equal(await b.evaluate('[...document.querySelectorAll("#value-bubble.is-shown span")].map(e => e.textContent).join("|")'), 'Amp Gain|8.7');
  // Host automation of the dragged control does not move it under the hand.
  await b.evaluate(`window.__mockAutomate(${GAIN}, 1)`);
  await b.mouse('mouseReleased', c.x, c.y - 50);
  await settle();
  const calls = await log();
  const gesture = calls.filter((l) => /parameter_(gesture|value)/.test(l));
  assert.equal(gesture[0], `begin_parameter_gesture {"parameterId":${GAIN}}`);
  assert.equal(gesture.at(-1), `end_parameter_gesture {"parameterId":${GAIN}}`);
  const values = gesture.slice(1, -1).map((l) => JSON.parse(l.slice(l.indexOf('{'))).value);
  assert.ok(values.length >= 2, calls.join('\n'));
  assert.ok(values.every((v, i) => i === 0 || v > values[i - 1]), values.join());
  assert.ok(Math.abs(values.at(-1) - 8.7) < 1e-6, String(values.at(-1)));
  assert.equal(await text(GAIN), '8.7');
  assert.match(await b.evaluate(`document.querySelector('[data-param-id="${GAIN}"]').getAttribute('aria-valuetext')`), /^8\.7$/);
});

test('double-click resets to the default, and host values show when idle', async () => {
  await clearLog();
  const c = await centre(`[data-param-id="${GAIN}"]`);
  await b.mouse('mousePressed', c.x, c.y, { clickCount: 1 });
  await b.mouse('mouseReleased', c.x, c.y, { clickCount: 1 });
  await b.mouse('mousePressed', c.x, c.y, { clickCount: 2 });
  await b.mouse('mouseReleased', c.x, c.y, { clickCount: 2 });
  await settle();
  assert.ok((await log()).includes(`reset_parameter_to_default {"parameterId":${GAIN}}`));
  assert.equal(await text(GAIN), '6.2');
  await b.evaluate(`window.__mockAutomate(${GAIN}, 3.25)`);
  await b.waitFor(`document.querySelector('[data-value-for="${GAIN}"]').textContent === '3.2'`, 2000);
});

test('typing a value sends it as text; a refused text flashes and restores', async () => {
  const BASS = 23;
  await clearLog();
  const v = await centre(`[data-value-for="${BASS}"]`);
  await openEdit(v);
  await b.type('7.5');
  await b.key('Enter');
  await settle();
  assert.ok((await log()).includes(`set_parameter_text {"parameterId":${BASS},"text":"7.5"}`));
  assert.equal(await text(BASS), '7.5');

  await openEdit(v);
  await b.type('loud');
  await b.key('Enter');
  await b.waitFor('!!document.querySelector(".value-edit.is-refused")');
  await b.waitFor(`!document.querySelector(".value-edit") && document.querySelector('[data-value-for="${BASS}"]').textContent === "7.5"`);

  await openEdit(v);
  await b.type('2');
  await b.key('Escape');
  await settle();
  assert.equal(await text(BASS), '7.5');
});

test('host automation while a value is being typed keeps the edit field, and shows once it closes', async () => {
  const TREBLE = 25;
  const v = await centre(`[data-value-for="${TREBLE}"]`);
  await openEdit(v);
  await b.type('4');
  await b.evaluate(`window.__mockAutomate(${TREBLE}, 8.25)`);
  await b.waitFor(`document.querySelector('[data-param-id="${TREBLE}"]').getAttribute("aria-valuetext") === '8.2'`, 2000);
  assert.equal(await b.evaluate('document.querySelector(".value-edit")?.value'), '4');
  await b.key('Escape');
  await settle();
  assert.equal(await text(TREBLE), '8.2');
});

test('a footswitch click is a whole gesture and wakes its pedal', async () => {
  await clearLog();
  const c = await centre('[data-stage="od"] .footswitch');
  await b.mouse('mousePressed', c.x, c.y);
  await b.mouse('mouseReleased', c.x, c.y);
  await settle();
  assert.deepEqual((await log()).filter((l) => /parameter_/.test(l)), [
    'begin_parameter_gesture {"parameterId":70}',
    'set_parameter_value {"parameterId":70,"value":1}',
    'end_parameter_gesture {"parameterId":70}',
  ]);
  assert.equal(await b.evaluate('document.querySelector(\'[data-param-id="70"]\').getAttribute("aria-checked")'), 'true');
  assert.equal(await b.evaluate('document.querySelector(\'[data-stage="od"]\').classList.contains("is-off")'), false);
});

test('the delay shows its division while synced and its time otherwise', async () => {
  const visible = (id) => b.evaluate(`!document.querySelector('[data-param-id="${id}"]').closest('[hidden]')`);
  assert.deepEqual([await visible(53), await visible(56)], [false, true]);
  await b.evaluate('window.__mockAutomate(82, 0)');
  await b.waitFor('!document.querySelector(\'[data-param-id="53"]\').closest("[hidden]")', 2000);
  assert.deepEqual([await visible(53), await visible(56)], [true, false]);
  assert.equal(await b.evaluate('document.querySelector(\'[data-param-id="53"]\').getAttribute("aria-valuetext")'), '0.400');
  assert.equal(await b.evaluate('document.getElementById(document.querySelector(\'[data-param-id="53"]\').getAttribute("aria-describedby")).textContent'), '500 ms');
  await b.evaluate('window.__mockAutomate(82, 1)');
  await b.waitFor('!document.querySelector(\'[data-param-id="56"]\').closest("[hidden]")', 2000);
});

test('a preset is one set_parameter_values call and is remembered in the page state', async () => {
  await clearLog();
  await b.evaluate(`(() => { const m = document.getElementById('preset-menu'); m.value = 'Plexi Crunch'; m.dispatchEvent(new Event('change')); })()`);
  await b.waitFor('window.__mockLog.some(e => e.cmd === "set_ui_state")', 3000);
  const calls = await log();
  const applied = calls.filter((l) => l.startsWith('set_parameter_values'));
  assert.equal(applied.length, 1);
  const data = JSON.parse(applied[0].slice(applied[0].indexOf('{'))).data;
  assert.equal(data.length % 2, 0);
  assert.ok(data.length < 85 * 2);
  assert.equal(await text(GAIN), '6.8');
  const state = calls.find((l) => l.startsWith('set_ui_state'));
  assert.match(state, /Plexi Crunch/);
  assert.equal(await b.evaluate('document.getElementById("preset-menu").value'), 'Plexi Crunch');
});

test('a page hidden mid-drag ends the gesture', async () => {
  await clearLog();
  const c = await centre(`[data-param-id="${GAIN}"]`);
  await b.mouse('mousePressed', c.x, c.y);
  await b.mouse('mouseMoved', c.x, c.y - 20);
  await settle();
  await b.evaluate(`Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));`);
  await settle();
  const calls = (await log()).filter((l) => /gesture/.test(l));
  assert.deepEqual(calls, [`begin_parameter_gesture {"parameterId":${GAIN}}`, `end_parameter_gesture {"parameterId":${GAIN}}`]);
  await b.mouse('mouseReleased', c.x, c.y - 20);
  await settle();
  assert.equal((await log()).filter((l) => /gesture/.test(l)).length, 2);
  await b.evaluate(`Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });`);
});

test('the resize handle asks for sizes under one drag id', async () => {
  await clearLog();
  const c = await centre('#resize-handle');
  await b.mouse('mousePressed', c.x, c.y);
  await b.mouse('mouseMoved', c.x + 60, c.y + 30);
  await settle();
  await b.mouse('mouseMoved', c.x + 100, c.y + 50);
  await settle();
  await b.mouse('mouseReleased', c.x + 100, c.y + 50);
  await settle();
  const calls = (await log()).filter((l) => /gui_resize/.test(l));
  assert.equal(calls[0], 'begin_gui_resize_drag {"request":{"dragId":1,"width":1320,"height":860}}');
  assert.equal(calls.at(-2), 'request_gui_resize {"request":{"width":1420,"height":910,"dragId":1}}');
  assert.equal(calls.at(-1), 'end_gui_resize_drag {"request":{"dragId":1}}');
  assert.deepEqual(b.errors, []);
});

test('before any value arrives the page shows the defaults, stages included', async () => {
  await b.navigate(`${server.url}?silent=1`);
  await b.waitFor('document.documentElement.dataset.ready === "true"', 30000);
  const state = await b.evaluate(`[...document.querySelectorAll('.stage')].map(e => (e.dataset.stage ?? e.className.split(' ')[0]) + ':' + (e.classList.contains('is-off') ? 'off' : 'on')).join(' ')`);
  assert.equal(state.split(' ').filter((s) => s.startsWith('od:') || s.startsWith('amp:'))
    .join(' '), 'od:off amp:on');
  assert.equal(await text(GAIN), '6.2');
  assert.equal(await b.evaluate('!!document.querySelector(\'[data-param-id="53"]\').closest("[hidden]")'), true);
});

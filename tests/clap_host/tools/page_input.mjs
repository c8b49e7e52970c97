// Drives the editor page of a browser as a user would, with real input
// events through the DevTools protocol. Reads one JSON list of steps per line
// on stdin and answers each with one JSON line: {"results": [...]} with what
// the eval and wait steps gave, or {"error": "...", "step": n, "results":
// [...]} at the first step that failed. Ends when stdin ends.
//
//   node --experimental-websocket page_input.mjs <profile folder>
//
// The mouse's position and buttons carry over from one list to the next, so
// a drag may start in one list and end in another.
//
// Steps (one object each):
//   {"eval": "<expression>"}                  its value (promises awaited)
//   {"wait": "<expression>", "ms": 20000}     polls until the value is truthy
//   {"mouse": "press|move|release", "at": "<selector>", "dx": 0, "dy": 0,
//    "clickCount": 1, "modifiers": 0}
//       at the centre of `at` plus (dx, dy) CSS pixels; without `at`, at the
//       offset from the last element's centre, so a drag stays anchored where
//       it started even when the element moves under the pointer
//   {"click": "<selector>", "count": 1, "dx": 0, "dy": 0}
//       `count` press/release pairs with clickCount 1..count (2: double-click)
//   {"wheel": "<selector>", "deltaY": 100}
//   {"key": "Enter", "modifiers": 0}           key down and up
//   {"text": "7.5"}                            text typed into the focused field
//   {"pause": 50}                              paces a drag (never an assertion)
//
// modifiers: 1 Alt, 2 Ctrl, 4 Meta, 8 Shift.
// The browser must have been started with --remote-debugging-port=0, which
// writes the chosen port into <profile folder>/DevToolsActivePort.
import { createInterface } from 'node:readline';

import { evaluate, openPage, sleep } from './devtools_page.mjs';

const KEYS = {
  Enter: { code: 'Enter', keyCode: 13, text: '\r' },
  Escape: { code: 'Escape', keyCode: 27 },
  Tab: { code: 'Tab', keyCode: 9 },
  ' ': { code: 'Space', keyCode: 32, text: ' ' },
  ArrowUp: { code: 'ArrowUp', keyCode: 38 },
  ArrowDown: { code: 'ArrowDown', keyCode: 40 },
  ArrowLeft: { code: 'ArrowLeft', keyCode: 37 },
  ArrowRight: { code: 'ArrowRight', keyCode: 39 },
  PageUp: { code: 'PageUp', keyCode: 33 },
  PageDown: { code: 'PageDown', keyCode: 34 },
  Home: { code: 'Home', keyCode: 36 },
  End: { code: 'End', keyCode: 35 },
};

const [profile] = process.argv.slice(2);
let page = null;
let results = [];
let anchor = null;
let buttons = 0;

async function value(expression) {
  const answer = await evaluate(page.call, expression);
  if (answer.error !== undefined) throw new Error(`${expression}: ${answer.error}`);
  return answer.value;
}

async function centre(selector) {
  const box = await value(`(() => {
    const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  if (!box) throw new Error(`no element ${selector}`);
  return box;
}

async function send(method, params) {
  const answer = await page.call(method, params);
  if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
}

async function point(step, selector) {
  if (selector) anchor = await centre(selector);
  if (!anchor) throw new Error('no element to point at yet');
  return { x: anchor.x + (step.dx ?? 0), y: anchor.y + (step.dy ?? 0) };
}

async function mouse(type, at, step, clickCount = step.clickCount ?? 1) {
  if (type === 'mousePressed') buttons = 1;
  if (type === 'mouseReleased') buttons = 0;
  await send('Input.dispatchMouseEvent', {
    type, x: at.x, y: at.y, button: type === 'mouseMoved' && buttons === 0 ? 'none' : 'left', buttons, clickCount,
    modifiers: step.modifiers ?? 0,
  });
}

async function waitFor(expression, ms) {
  const until = Date.now() + ms;
  let last = null;
  for (;;) {
    try {
      const v = await value(expression);
      if (v) return v;
      last = null;
    } catch (error) {
      last = error; // a page between documents answers nothing for a moment
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${expression}${last ? `: ${last.message}` : ''}`);
    await sleep(25);
  }
}

const MOUSE = { press: 'mousePressed', move: 'mouseMoved', release: 'mouseReleased' };

async function run(step) {
  if ('eval' in step) {
    results.push(await value(step.eval));
  } else if ('wait' in step) {
    results.push(await waitFor(step.wait, step.ms ?? 20000));
  } else if ('mouse' in step) {
    const type = MOUSE[step.mouse];
    if (!type) throw new Error(`unknown mouse action ${step.mouse}`);
    await mouse(type, await point(step, step.at), step);
  } else if ('click' in step) {
    const at = await point(step, step.click);
    for (let n = 1; n <= (step.count ?? 1); n += 1) {
      await mouse('mousePressed', at, step, n);
      await mouse('mouseReleased', at, step, n);
    }
  } else if ('wheel' in step) {
    const at = await point(step, step.wheel);
    await send('Input.dispatchMouseEvent', {
      type: 'mouseWheel', x: at.x, y: at.y, deltaX: 0, deltaY: step.deltaY ?? 0, modifiers: step.modifiers ?? 0,
    });
  } else if ('key' in step) {
    const known = KEYS[step.key];
    const printable = !known && [...step.key].length === 1;
    const key = {
      key: step.key,
      code: known ? known.code : printable ? `Key${step.key.toUpperCase()}` : step.key,
      windowsVirtualKeyCode: known ? known.keyCode : printable ? step.key.toUpperCase().charCodeAt(0) : 0,
      modifiers: step.modifiers ?? 0,
    };
    const text = known ? known.text : printable ? step.key : undefined;
    await send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', text, ...key });
    await send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  } else if ('text' in step) {
    await send('Input.insertText', { text: step.text });
  } else if ('pause' in step) {
    await sleep(step.pause);
  } else {
    throw new Error(`unknown step ${JSON.stringify(step)}`);
  }
}

async function runList(steps) {
  results = [];
  // The first list connects; so does the first after the page went away.
  if (!page || page.closed()) page = await openPage(profile, Date.now() + 20000);
  for (let i = 0; i < steps.length; i += 1) {
    try {
      await run(steps[i]);
    } catch (error) {
      return { error: error.message, step: i, results };
    }
  }
  return { results };
}

for await (const line of createInterface({ input: process.stdin })) {
  let answer;
  try {
    answer = await runList(JSON.parse(line));
  } catch (error) {
    answer = { error: error.message, step: 0, results };
  }
  process.stdout.write(`${JSON.stringify(answer)}\n`);
}
if (page) page.close();
process.exit(0);

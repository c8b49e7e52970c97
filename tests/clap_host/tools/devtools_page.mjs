// Finds the editor page of a browser started with --remote-debugging-port=0
// (which writes the chosen port into <profile folder>/DevToolsActivePort) and
// talks to it over its DevTools WebSocket. Shared by the tools in this folder.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export async function sleep(ms) {
  await new Promise((resolve) => setTimeout(resolve, ms));
}

export async function pageSocketUrl(profile, deadline) {
  for (;;) {
    try {
      const port = readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0].trim();
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const pages = list.filter((t) => t.type === 'page' && t.url.startsWith('http://rir-plugin.localhost/'));
      if (pages.length > 0) return pages[0].webSocketDebuggerUrl;
    } catch {
      // not up yet
    }
    if (Date.now() > deadline) throw new Error('no editor page');
    await sleep(50);
  }
}

// Connects to the editor page: `call(method, params)` settles with the whole
// answer ({result} or {error}); `close()` hangs up; `closed()` tells whether
// the connection has ended (the page went away).
export async function openPage(profile, deadline) {
  const socket = new WebSocket(await pageSocketUrl(profile, deadline));
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  let nextId = 1;
  const waiting = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    const settle = waiting.get(message.id);
    if (settle) {
      waiting.delete(message.id);
      settle(message);
    }
  };
  // A page that goes away mid-call (the editor closed) answers nothing more.
  let ended = false;
  socket.onclose = () => {
    ended = true;
    for (const settle of waiting.values()) settle({ error: { message: 'the page closed' } });
    waiting.clear();
  };
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      if (ended) {
        resolve({ error: { message: 'the page closed' } });
        return;
      }
      const id = nextId++;
      waiting.set(id, resolve);
      socket.send(JSON.stringify({ id, method, params }));
    });
  return { call, close: () => socket.close(), closed: () => ended };
}

// What an evaluation gives: { value } or { error: text }.
export function evaluation(message) {
  if (message.error) return { error: message.error.message };
  const details = message.result.exceptionDetails;
  if (details) {
    return { error: details.exception && details.exception.description ? details.exception.description : details.text };
  }
  return { value: message.result.result.value };
}

export function evaluate(call, expression) {
  return call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }).then(evaluation);
}

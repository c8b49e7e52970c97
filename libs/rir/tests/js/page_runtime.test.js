// The page runtime as the library injects it, run against a fake window.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { execFileSync } = require('node:child_process');

const tool = process.env.RIR_PRINT_SCRIPT;
if (!tool) {
  throw new Error('RIR_PRINT_SCRIPT must name the rir_print_script program');
}
const script = (...args) => execFileSync(tool, args, { encoding: 'utf8' });
const RUNTIME = script('init');
const RUNTIME_NO_INVOKE = script('init-no-invoke');

// A document: its own global with a window, a user agent and a fetch that
// answers from `served` (data id -> {status, type, body}).
function makeDocument({ userAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', withIpc = true } = {}) {
  // Command calls land in `posted`, the runtime's document-start notices in
  // `notices` (as the exact text).
  const posted = [];
  const notices = [];
  const fetches = [];
  const served = new Map();
  const errors = [];
  const sandbox = {
    navigator: { userAgent },
    setTimeout,
    console: { error: (e) => errors.push(e), log() {} },
    Promise,
    Error,
    JSON,
    Map,
    Object,
    fetch: async (url, init) => {
      fetches.push({ url, init });
      const id = init.headers['X-Channel-Data-Id'];
      const entry = served.get(id);
      served.delete(id);
      const status = entry ? entry.status : 404;
      return {
        ok: status >= 200 && status < 300,
        status,
        headers: { get: () => (entry ? entry.type : null) },
        json: async () => JSON.parse(entry.body),
        arrayBuffer: async () => new TextEncoder().encode(entry.body).buffer,
      };
    },
  };
  sandbox.window = sandbox;
  if (withIpc) {
    sandbox.ipc = {
      postMessage: (text) => ('rir' in JSON.parse(text) ? notices.push(text) : posted.push(JSON.parse(text))),
    };
  }
  const context = vm.createContext(sandbox);
  const run = (source) => vm.runInContext(source, context);
  return { window: sandbox, run, posted, notices, fetches, served, errors };
}

// Values made inside the document come from another realm: compare their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));
const tick = () => new Promise((resolve) => setImmediate(resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('running the runtime twice leaves one of each part', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const internals = doc.window.__RIR_INTERNALS__;
  const fetchChannelData = internals.fetchChannelData;
  const invoke = doc.window.invoke;
  const Channel = doc.window.Channel;
  doc.run(RUNTIME);
  assert.equal(doc.window.__RIR_INTERNALS__, internals);
  assert.equal(internals.fetchChannelData, fetchChannelData);
  assert.equal(doc.window.invoke, invoke);
  assert.equal(doc.window.Channel, Channel);
});

test('without the invoke part there are channels but no invoke', () => {
  const doc = makeDocument();
  doc.run(RUNTIME_NO_INVOKE);
  assert.equal(typeof doc.window.Channel, 'function');
  assert.equal(typeof doc.window.__RIR_INTERNALS__.fetchChannelData, 'function');
  assert.equal(doc.window.invoke, undefined);
  assert.equal(doc.window.__RIR_INTERNALS__.invoke, undefined);
});

test('the first call gets ids 0 and 1 and the next channel id 2', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  doc.window.invoke('get_ui_state');
  const channel = new doc.window.Channel();
  assert.deepEqual(doc.posted, [{ cmd: 'get_ui_state', callback: 0, error: 1, inner: {} }]);
  assert.equal(channel.id, 2);
  assert.equal(channel.toIPC(), '__CHANNEL__:2');
});

test('invoke sends its arguments, an empty object by default and null as given', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  doc.window.invoke('a', { parameterId: 3 });
  doc.window.invoke('b');
  doc.window.invoke('c', null);
  assert.deepEqual(
    plain(doc.posted.map((m) => [m.cmd, m.inner])),
    [['a', { parameterId: 3 }], ['b', {}], ['c', null]],
  );
});

test('the native reply scripts settle the promise paired by id, in any order', async () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const first = doc.window.invoke('first');
  const second = doc.window.invoke('second');
  doc.run(script('error', '3', '"Command not found: second"'));
  doc.run(script('reply', '0', '{"text":"say \\"hi\\" </script> \u2028 \u00e9"}'));
  assert.deepEqual(plain(await first), { text: 'say "hi" </script> \u2028 \u00e9' });
  await assert.rejects(second, (e) => e instanceof doc.window.Error && e.message === 'Command not found: second');
});

test('settled calls leave nothing in the invoke and callback tables', async () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const internals = doc.window.__RIR_INTERNALS__;
  const calls = [];
  for (let i = 0; i < 100; i += 1) {
    calls.push(doc.window.invoke('x'));
  }
  const reply = script('reply', '0', '1');
  for (const message of doc.posted) {
    doc.run(reply.replace('[0]', `[${message.callback}]`));
  }
  await Promise.all(calls);
  assert.equal(Object.keys(internals.invoke).length, 0);
  assert.equal(internals.callbacks.size, 0);
});

test('calls made before window.ipc exists are posted in order once it appears', async () => {
  const doc = makeDocument({ withIpc: false });
  doc.run(RUNTIME);
  doc.window.invoke('one');
  doc.window.invoke('two');
  await sleep(120);
  assert.deepEqual(doc.posted, []);
  const posted = [];
  doc.window.ipc = { postMessage: (text) => posted.push(JSON.parse(text).cmd || JSON.parse(text).rir) };
  await sleep(120);
  // The document's start goes out ahead of every call the page made.
  assert.deepEqual(posted, ['document-start', 'one', 'two']);
  doc.window.invoke('three');
  assert.deepEqual(posted, ['document-start', 'one', 'two', 'three']);
});

test('each document announces its start once, before its first call, and uses no callback id', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  doc.run(RUNTIME);
  assert.deepEqual(doc.notices.map((n) => JSON.parse(n).rir), ['document-start']);
  doc.window.invoke('first');
  assert.equal(doc.posted[0].callback, 0);
  const withoutInvoke = makeDocument();
  withoutInvoke.run(RUNTIME_NO_INVOKE);
  assert.deepEqual(withoutInvoke.notices, []);
});

function receive(doc) {
  const got = [];
  const channel = new doc.window.Channel((m) => got.push(m));
  const send = (index, message) =>
    doc.run(`window.__RIR_INTERNALS__.runCallback(${channel.id}, ${JSON.stringify({ message, index })})`);
  const end = (index) =>
    doc.run(`window.__RIR_INTERNALS__.runCallback(${channel.id}, ${JSON.stringify({ end: true, index })})`);
  return { channel, got, send, end };
}

test('channel messages are delivered in index order', () => {
  const cases = [
    { order: [1, 2, 0], delivered: [0, 1, 2] },
    { order: [0, 1, 2], delivered: [0, 1, 2] },
    { order: [2, 0], delivered: [0] },
    { order: [3, 2, 1, 0], delivered: [0, 1, 2, 3] },
  ];
  for (const { order, delivered } of cases) {
    const doc = makeDocument();
    doc.run(RUNTIME);
    const rx = receive(doc);
    for (const index of order) rx.send(index, `m${index}`);
    assert.deepEqual(rx.got, delivered.map((i) => `m${i}`), `order ${order}`);
  }
});

test('a handler that throws has its exception reported and the channel goes on', () => {
  for (const order of [[0, 1, 2], [2, 1, 0], [1, 0, 2]]) {
    const doc = makeDocument();
    doc.run(RUNTIME);
    const got = [];
    const channel = new doc.window.Channel((m) => {
      got.push(m);
      if (m !== 'm2') throw new Error(`refused ${m}`);
    });
    for (const index of order) {
      doc.run(`window.__RIR_INTERNALS__.runCallback(${channel.id}, ${JSON.stringify({ message: `m${index}`, index })})`);
    }
    assert.deepEqual(got, ['m0', 'm1', 'm2'], `order ${order}`);
    assert.deepEqual(doc.errors.map((e) => e.message), ['refused m0', 'refused m1'], `order ${order}`);
  }
});

test('an end marker on an open channel does not stop later messages', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const rx = receive(doc);
  rx.end(5);
  rx.send(0, 'late');
  rx.end(1);
  rx.send(1, 'later');
  assert.deepEqual(rx.got, ['late', 'later']);
  assert.ok(doc.window.__RIR_INTERNALS__.channels.has(rx.channel.id));
});

test('a closed channel drops messages and leaves the tables', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const internals = doc.window.__RIR_INTERNALS__;
  const rx = receive(doc);
  rx.channel.close();
  rx.send(0, 'dropped');
  assert.deepEqual(rx.got, []);
  assert.equal(internals.callbacks.has(rx.channel.id), false);
  assert.equal(internals.channels.has(rx.channel.id), false);
});

test('a message below the next index is held and never delivered', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const rx = receive(doc);
  rx.send(0, 'a');
  rx.send(0, 'again');
  rx.send(1, 'b');
  assert.deepEqual(rx.got, ['a', 'b']);
});

test('onmessage can be replaced but not read back', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const rx = receive(doc);
  const other = [];
  rx.channel.onmessage = (m) => other.push(m);
  assert.equal(rx.channel.onmessage, undefined);
  rx.send(0, 'x');
  assert.deepEqual(other, ['x']);
  assert.deepEqual(rx.got, []);
});

test('large messages are fetched by data id and slot in by index', async () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const rx = receive(doc);
  const big = { text: 'x'.repeat(20000) };
  doc.served.set('1', { status: 200, type: 'application/json', body: JSON.stringify(big) });
  doc.run(script('fetch', String(rx.channel.id), '0', '1'));
  rx.send(1, 'small');
  assert.deepEqual(rx.got, []);
  await tick();
  await tick();
  assert.deepEqual(plain(rx.got), [big, 'small']);
  assert.equal(doc.fetches[0].url, 'http://rir-channel.localhost/fetch');
  assert.equal(doc.fetches[0].init.method, 'GET');
  assert.deepEqual(plain(doc.fetches[0].init.headers), { 'X-Channel-Data-Id': '1' });
});

test('the fetch address follows the user agent and octet streams arrive as bytes', async () => {
  const doc = makeDocument({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
  doc.run(RUNTIME);
  doc.served.set('9', { status: 200, type: 'application/octet-stream', body: 'AB' });
  const value = await doc.window.__RIR_INTERNALS__.fetchChannelData('ignored', { 'X-Channel-Data-Id': '9' });
  assert.equal(doc.fetches[0].url, 'rir-channel://localhost/fetch');
  assert.deepEqual([...new Uint8Array(value)], [65, 66]);
});

test('a failed fetch goes to the console and holds later messages back', async () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const rx = receive(doc);
  doc.run(script('fetch', String(rx.channel.id), '0', '4'));
  rx.send(1, 'waits');
  await tick();
  await tick();
  assert.deepEqual(rx.got, []);
  assert.equal(doc.errors.length, 1);
  assert.equal(doc.errors[0].message, 'HTTP error! status: 404');
});

test('scripts joined into one evaluation run in order, each past an exception in the one before', () => {
  const doc = makeDocument();
  doc.window.order = [];
  doc.run(script('joined',
    'window.order.push(1); var shared = 7',
    'throw new Error("boom")',
    'window.order.push(shared)',
    'window.missing()',
    'window.order.push(3) // a trailing comment',
  ));
  assert.deepEqual(plain(doc.window.order), [1, 7, 3]);
  assert.deepEqual(doc.errors.map((e) => e.message), ['boom', 'window.missing is not a function']);
});

test('scripts bound to a document run only while the page shows it', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  const token = doc.window.__RIR_INTERNALS__.documentToken;
  assert.match(token, /^[0-9a-z]{1,64}$/);
  assert.deepEqual(doc.notices, [JSON.stringify({ rir: 'document-start', token })]);
  doc.window.order = [];
  const got = [];
  const channel = new doc.window.Channel((m) => got.push(m));
  const joined = (tok) => script('joined', `token=${tok}`,
    '^window.order.push("bound")',
    'window.order.push("free")',
    `^@${channel.id}:${JSON.stringify({ message: tok, index: got.length })}`,
    `^@${channel.id}:${JSON.stringify({ end: true, index: got.length + 1 })}`);
  doc.run(joined(token));
  doc.run(joined('someotherdocument'));
  assert.deepEqual(plain(doc.window.order), ['bound', 'free', 'free']);
  assert.deepEqual(got, [token]);
  // Before the runtime is in place (a reload under way) a guarded script
  // does nothing and throws nothing.
  const bare = makeDocument();
  bare.window.order = [];
  bare.run(script('joined', 'token=abc', '^window.order.push(1)'));
  assert.deepEqual(plain(bare.window.order), []);
  assert.deepEqual(bare.errors, []);
});

test('deliveries joined with other scripts reach their channels in order, each past an exception in one before', () => {
  const doc = makeDocument();
  doc.run(RUNTIME);
  doc.window.order = [];
  const a = new doc.window.Channel((m) => {
    doc.window.order.push(`a${m}`);
    if (m === 2) throw new Error('handler failed');
  });
  const b = new doc.window.Channel((m) => doc.window.order.push(`b${m}`));
  const envelope = (message, index) => JSON.stringify({ message, index });
  doc.run(script('joined',
    `@${a.id}:${envelope(1, 0)}`,
    `@${b.id}:${envelope('x', 0)}`,
    `@${a.id}:${envelope(2, 1)}`,
    `@${a.id}:${envelope(3, 2)}`,
    'window.order.push("plain")',
    `@${b.id}:${envelope('y', 1)}`,
    `@${a.id}:${JSON.stringify({ end: true, index: 3 })}`,
    `@${b.id}:${envelope('z', 2)}`,
  ));
  assert.deepEqual(plain(doc.window.order), ['a1', 'bx', 'a2', 'a3', 'plain', 'by', 'bz']);
  assert.deepEqual(doc.errors.map((e) => e.message), ['handler failed']);
  // Runs of deliveries go as one call with the envelopes as data.
  const joined = script('joined', `@${a.id}:${envelope(1, 0)}`, `@${b.id}:${envelope(2, 0)}`, 'f()', `@${a.id}:${envelope(3, 1)}`);
  assert.equal((joined.match(/runCallbacks\(/g) ?? []).length, 1);
  assert.equal((joined.match(/runCallback\(/g) ?? []).length, 1);
});

// Development stand-in for the plug-in's side of the bridge, so the page can
// be rendered and clicked through in a plain browser. Never shipped: the
// staged archive holds only index.html, editor.css, js/, hw/ and rigs/.
//
// Query options: ?preset=<name> applies a factory preset after loading,
// ?hover=<key> shows the value bubble of that control, ?off=1 turns every
// stage off (for the disabled look), ?silent=1 never sends values.
(function () {
  'use strict';
  const log = [];
  window.__mockLog = log;
  let table = null;
  const values = new Map();
  let uiState = '';
  const channels = new Map();
  let nextChannel = 1;
  let nextSubscription = 1;

  const ready = fetch('params.json')
    .then((r) => r.json())
    .then((doc) => {
      table = doc;
      for (const row of doc.params) values.set(row.id, row.default);
      if (new URLSearchParams(location.search).get('off') === '1') {
        for (const row of doc.params) if (/\.on$/.test(row.key)) values.set(row.id, 0);
      }
    });

  function clamp(row, v) {
    if (row.kind !== 'continuous') return v >= 0.5 ? 1 : 0;
    return Math.min(Math.max(v, row.min), row.max);
  }

  function message(id) {
    return { parameterId: id, text: '', type: 'parameter-value', value: values.get(id) };
  }

  function broadcast(id) {
    for (const ch of channels.values()) ch._deliver(message(id));
  }

  function store(id, v) {
    const row = table.params[id];
    values.set(id, clamp(row, Number(v)));
    broadcast(id);
    return message(id);
  }

  function parseText(row, text) {
    text = text.trim();
    if (row.kind !== 'continuous') {
      const t = text.toLowerCase();
      if (['1', 'on', 'true'].includes(t)) return 1;
      if (['0', 'off', 'false'].includes(t)) return 0;
      return null;
    }
    const label = row.labels.findIndex((l) => l.toLowerCase() === text.toLowerCase());
    if (label >= 0) return row.min + label;
    if (row.unit && text.endsWith(row.unit)) text = text.slice(0, -row.unit.length).trim();
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return null;
    return Math.min(Math.max(Number(text), row.min), row.max);
  }

  const commands = {
    get_plugin_metadata: () => ({ companyName: 'Quillon', pluginId: 'com.quillon.tarrow', pluginName: 'Quillon Tarrow', version: '0.1.0' }),
    get_frontend_runtime_context: () => ({ hostFamily: 'unknown', hostName: 'Unknown', os: 'windows', pluginFormat: 'unknown', processName: 'mock' }),
    get_control_map: () => {
      const params = {};
      const switches = {};
      for (const row of table.params) {
        if (row.kind === 'continuous') params[row.key] = row.id;
        if (row.kind === 'switch') switches[row.key] = row.id;
      }
      return { params, switches };
    },
    get_ui_state: () => ({ type: 'ui-state', uiState }),
    set_ui_state: (a) => {
      uiState = String(a.uiState);
      return { type: 'ui-state', uiState };
    },
    get_parameter_state: (a) => message(a.parameterId),
    set_parameter_value: (a) => store(a.parameterId, a.value),
    set_parameter_values: (a) => {
      if (a.data.length % 2) throw 'data must be flat id/value pairs';
      for (let i = 0; i < a.data.length; i += 2) {
        const id = Math.max(0, Math.trunc(a.data[i]));
        if (id < 85) store(id, a.data[i + 1]);
      }
      return { ok: true };
    },
    set_parameter_text: (a) => {
      const v = parseText(table.params[a.parameterId], a.text);
      if (v === null) throw 'invalid parameter';
      return store(a.parameterId, v);
    },
    reset_parameter_to_default: (a) => store(a.parameterId, table.params[a.parameterId].default),
    begin_parameter_gesture: () => ({ ok: true }),
    end_parameter_gesture: () => ({ ok: true }),
    subscribe_parameters: (a) => {
      const id = Number(String(a.channel).split(':')[1]);
      const ch = window.__mockChannels.get(id);
      const sub = nextSubscription++;
      channels.set(sub, ch);
      // ?silent=1: a plug-in that never sends values (the page shows defaults).
      if (new URLSearchParams(location.search).get('silent') !== '1') {
        setTimeout(() => {
          for (const row of table.params) ch._deliver(message(row.id));
        }, 0);
      }
      return { ok: true, subscriptionId: sub };
    },
    subscribe_ui_state: () => ({ ok: true, subscriptionId: nextSubscription++ }),
    unsubscribe_gui_subscription: (a) => {
      channels.delete(a.subscriptionId);
      return { ok: true };
    },
    write_to_log: () => ({ ok: true }),
    focus_host_window: () => ({ ok: true }),
    begin_gui_resize_drag: () => ({ ok: false }),
    end_gui_resize_drag: () => ({ ok: true }),
    request_gui_resize: (a) => ({ height: a.request.height, ok: true, width: a.request.width }),
    apply_native_cursor: () => ({ applied: false, ok: true }),
  };

  // Stands in for host automation: the plug-in's poll would push this value.
  window.__mockAutomate = (id, v) => {
    values.set(id, v);
    broadcast(id);
  };

  window.__mockChannels = new Map();
  window.Channel = class {
    constructor(handler) {
      this.id = nextChannel++;
      this._onmessage = handler;
      window.__mockChannels.set(this.id, this);
    }
    set onmessage(handler) {
      this._onmessage = handler;
    }
    _deliver(msg) {
      if (this._onmessage) this._onmessage(JSON.parse(JSON.stringify(msg)));
    }
    toIPC() {
      return `__CHANNEL__:${this.id}`;
    }
    close() {
      window.__mockChannels.delete(this.id);
    }
  };

  window.invoke = async (cmd, args = {}) => {
    await ready;
    log.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
    const handler = commands[cmd];
    if (!handler) throw new Error(`Command not found: ${cmd}`);
    try {
      return handler(args);
    } catch (e) {
      throw new Error(String(e));
    }
  };

  // Screenshot helpers.
  const query = new URLSearchParams(location.search);
  window.addEventListener('load', () => {
    const poll = setInterval(() => {
      const editor = window.tarrowEditor;
      if (!editor || document.documentElement.dataset.ready !== 'true' || editor.presets.length === 0) return;
      clearInterval(poll);
      if (query.get('preset')) editor.applyPreset(query.get('preset'));
      if (query.get('hover')) {
        const row = editor.table.key(query.get('hover'));
        setTimeout(() => editor.showBubble(editor.controls.get(row.id)), 50);
      }
    }, 20);
  });
})();

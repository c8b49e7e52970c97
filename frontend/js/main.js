// Quillon Tarrow's editor page.
//
// DOM contract (what the end-to-end tests and anything driving the page may
// rely on):
//   - Every parameter has exactly one control carrying data-param-id="<id>":
//       knobs and faders: role="slider", aria-label = the parameter's display
//         name, aria-valuenow = plain value, aria-valuetext = value text
//         exactly as the plug-in formats it, aria-describedby = the element
//         showing the physical quantity (ms, Hz, s) where the chain has one;
//         vertical drag, double-click resets, wheel and keys step;
//       switches: <button role="switch" aria-checked="true|false">;
//       stepped choices: a native <select> whose option values are the step
//         index (0 = the row's minimum) and whose texts are the value texts.
//   - The value text of a knob or fader: <span class="value-text"
//     data-value-for="<id>">, whose text content is the value text exactly as
//     the plug-in formats it; clicking it opens an <input class="value-edit">
//     (Enter sends set_parameter_text, Escape cancels).
//   - The delay's time knob (dly.time) and division list (dly.division) share
//     one place: the one not in use has the `hidden` attribute.
//   - Preset menu: <select id="preset-menu">, option values are the preset
//     names of the factory rig.
//   - Resize handle: <div id="resize-handle"> in the bottom-right corner.
//   - Product name and version: #product-name, #product-version.
//   - <html data-ready="true"> once the table is drawn and the parameter
//     subscription is open; data-values="true" once the first values the
//     plug-in sent are drawn.
//
// The page talks to the plug-in only through window.invoke and window.Channel
// and makes no other request than reading its own files from the archive.

import { debounce, EchoHold, GestureSender, HostFrames, ResizeSender } from './bridge.js';
import { Knob, el, makeControl } from './controls.js';
import { AMP, CABINET, PEDALS, RACK, TOP_BAR } from './layout.js';
import { ParamTable, clampToRow } from './params.js';
import { RIG_PATH, parseManifest, parseUiState, presetData, uiStateText } from './presets.js';

const DESIGN = { width: 1320, height: 860 };

function invoke(command, args) {
  if (typeof window.invoke !== 'function') return Promise.reject(new Error('no plug-in bridge'));
  return window.invoke(command, args);
}

const nextFrame = (fn) => window.requestAnimationFrame(fn);

class Editor {
  constructor(table, root) {
    this.table = table;
    this.root = root;
    this.controls = new Map();
    this.switchListeners = new Map();
    this.scale = 1;
    this.gestures = new GestureSender(invoke, nextFrame);
    this.echo = new EchoHold();
    this.hostFrames = new HostFrames((id, value) => this.drawHostValue(id, value), { frame: nextFrame });
    this.uiState = parseUiState('');
    this.saveUiState = debounce(() => {
      invoke('set_ui_state', { uiState: uiStateText(this.uiState) }).catch(() => {});
    }, 400);
    this.presets = [];
  }

  // ---- building ------------------------------------------------------

  add(spec) {
    const control = makeControl(this, spec);
    if (this.controls.has(control.id)) throw new Error(`${spec.key} placed twice`);
    this.controls.set(control.id, control);
    const node = control.build();
    control.draw();
    return node;
  }

  // Calls `listener(on)` whenever the switch changes, and at once with its
  // current state when the switch is already on the page.
  onSwitch(key, listener) {
    if (!this.switchListeners.has(key)) this.switchListeners.set(key, []);
    this.switchListeners.get(key).push(listener);
    const control = this.controls.get(this.table.key(key).id);
    if (control) listener(control.value >= 0.5);
  }

  // A panel whose look follows its stage's On switch.
  stageFollows(node, key) {
    node.classList.add('stage');
    this.onSwitch(key, (on) => node.classList.toggle('is-off', !on));
  }

  build() {
    const top = el('header', { class: 'topbar' });
    const brand = el('div', { class: 'brand' },
      el('div', { class: 'brand-mark', 'aria-hidden': 'true' }),
      el('div', { class: 'brand-text' },
        el('div', { id: 'product-name', class: 'brand-name', text: 'Quillon Tarrow' }),
        el('div', { class: 'brand-sub' }, el('span', { text: 'Amp · Cab · FX' }), el('span', { id: 'product-version', text: '' }))));
    const presetBox = el('div', { class: 'presets' },
      el('label', { class: 'presets-label', for: 'preset-menu', text: 'Preset' }),
      el('div', { class: 'preset-row' },
        el('button', { type: 'button', class: 'preset-step', id: 'preset-prev', 'aria-label': 'Previous preset', title: 'Previous preset', text: '‹' }),
        el('span', { class: 'select-wrap preset-wrap' }, el('select', { id: 'preset-menu', 'aria-label': 'Factory preset' })),
        el('button', { type: 'button', class: 'preset-step', id: 'preset-next', 'aria-label': 'Next preset', title: 'Next preset', text: '›' })));
    const strip = el('div', { class: 'top-controls' });
    for (const spec of TOP_BAR) {
      if (spec.type === 'group') {
        const group = el('div', { class: 'top-group gate' },
          this.add({ type: 'toggle', key: spec.on, label: spec.label }),
          ...spec.controls.map((c) => this.add(c)));
        this.stageFollows(group, spec.on);
        strip.append(group);
      } else {
        strip.append(el('div', { class: `top-item item-${spec.key.replace('.', '-')}` }, this.add(spec)));
      }
    }
    top.append(brand, presetBox, strip);

    const pedals = el('section', { class: 'row pedals', 'aria-label': 'Pedals' });
    PEDALS.forEach((pedal, i) => {
      if (i > 0) pedals.append(el('div', { class: 'flow', 'aria-hidden': 'true' }));
      const box = el('div', { class: `pedal pedal-${pedal.colour}`, 'data-stage': pedal.id, role: 'group', 'aria-label': pedal.name });
      const led = el('span', { class: 'pedal-led', 'aria-hidden': 'true' });
      const knobs = el('div', { class: `pedal-controls count-${pedal.controls.length}` }, ...pedal.controls.map((c) => this.add(c)));
      box.append(led, knobs, el('div', { class: 'pedal-name', text: pedal.name }),
        this.add({ type: 'footswitch', key: pedal.on, label: pedal.name }));
      this.stageFollows(box, pedal.on);
      pedals.append(box);
    });

    const middle = el('div', { class: 'row middle' });
    const amp = el('section', { class: 'amp', 'aria-label': 'Amplifier' });
    const ampPanel = el('div', { class: 'amp-panel' },
      el('div', { class: 'amp-switches' },
        this.add({ type: 'toggle', key: AMP.on, label: 'Power' }),
        this.add({ type: 'toggle', key: AMP.bright, label: 'Bright' })),
      el('div', { class: 'amp-knobs' }, ...AMP.controls.map((c) => this.add(c))));
    amp.append(el('div', { class: 'amp-head' },
      el('div', { class: 'amp-badge', 'aria-hidden': 'true' }, el('span', { text: 'TARROW' }), el('small', { text: 'Fifty · Valve Head' })),
      ampPanel));
    this.stageFollows(amp, AMP.on);

    const cab = el('section', { class: 'cabinet', 'aria-label': 'Cabinet' });
    cab.append(el('div', { class: 'section-title', text: 'Cabinet · 2×12' }));
    const mics = el('div', { class: 'mics' });
    for (const mic of CABINET) {
      const strip = el('div', { class: 'mic', role: 'group', 'aria-label': mic.name },
        el('div', { class: 'mic-head' },
          el('span', { class: 'mic-icon', 'aria-hidden': 'true' }),
          el('span', { class: 'mic-name', text: mic.name }),
          this.add({ type: 'toggle', key: mic.on, label: 'On' }),
          this.add(mic.phase)),
        this.add(mic.model),
        el('div', { class: 'mic-knobs' }, ...mic.controls.map((c) => this.add(c))));
      this.stageFollows(strip, mic.on);
      mics.append(strip);
    }
    cab.append(mics);
    middle.append(amp, el('div', { class: 'flow', 'aria-hidden': 'true' }), cab);

    const rack = el('section', { class: 'row rack', 'aria-label': 'Rack' });
    // The two smallest units share one column, one above the other.
    const stack = el('div', { class: 'rack-stack' });
    for (const unit of RACK) {
      const box = this.buildRackUnit(unit);
      if (unit.id === 'dbl' || unit.id === 'metro') {
        if (!stack.parentElement) rack.append(stack);
        stack.append(box);
      } else {
        rack.append(box);
      }
    }

    const handle = el('div', { id: 'resize-handle', role: 'separator', 'aria-label': 'Resize editor', title: 'Drag to resize' });
    this.root.replaceChildren(top, pedals, middle, rack, el('div', { id: 'value-bubble', 'aria-hidden': 'true' }));
    // The handle sits in the window's corner, outside the scaled drawing.
    this.root.parentElement.append(handle);
    this.bubble = this.root.querySelector('#value-bubble');
    this.wirePresets();
    this.wireResize(handle);
  }

  buildRackUnit(unit) {
    const box = el('div', { class: `rack-unit unit-${unit.id}`, role: 'group', 'aria-label': unit.name });
    const head = el('div', { class: 'rack-head' },
      el('span', { class: 'rack-name', text: unit.name }),
      this.add({ type: 'toggle', key: unit.on, label: 'On' }));
    box.append(el('span', { class: 'rack-screw tl' }), el('span', { class: 'rack-screw bl' }), head);
    const body = el('div', { class: 'rack-body' });
    if (unit.id === 'eq') {
      body.append(el('div', { class: 'eq-edges' }, ...unit.controls.map((c) => this.add(c))));
      body.append(el('div', { class: 'eq-bands' },
        el('div', { class: 'eq-scale', 'aria-hidden': 'true' }, el('span', { text: '+12' }), el('span', { text: '0 dB' }), el('span', { text: '−12' })),
        ...unit.bands.map((b) => this.add(b))));
    } else if (unit.id === 'dly') {
      const time = this.add(unit.time);
      const division = this.add(unit.division);
      const slot = el('div', { class: 'dly-time' }, time, division);
      this.onSwitch('dly.sync', (synced) => {
        time.hidden = synced;
        division.hidden = !synced;
        // The time knob's ms readout depends on the sync switch.
        this.controls.get(this.table.key('dly.time').id).draw();
      });
      body.append(
        el('div', { class: 'dly-left' }, slot, el('div', { class: 'dly-switches' }, ...unit.switches.map((s) => this.add(s)))),
        el('div', { class: 'knob-grid' }, ...unit.controls.map((c) => this.add(c))));
    } else if (unit.id === 'rev') {
      body.append(this.add(unit.voice), el('div', { class: 'knob-grid' }, ...unit.controls.map((c) => this.add(c))));
    } else {
      body.append(el('div', { class: 'knob-grid' }, ...unit.controls.map((c) => this.add(c))));
    }
    box.append(body);
    this.stageFollows(box, unit.on);
    return box;
  }

  // ---- values ----------------------------------------------------------

  switchValues() {
    const sync = this.table.byKey.get('dly.sync');
    const control = sync && this.controls.get(sync.id);
    return { 'dly.sync': control ? control.value : 1 };
  }

  // A value from the plug-in, drawn with the next host frame. A control
  // under the user's hand keeps what the user is doing until the gesture
  // ends.
  receive(id, value) {
    const control = this.controls.get(id);
    if (!control || typeof value !== 'number' || this.gestures.isOpen(id) || control.tracker) return;
    if (!this.echo.accepts(id, value)) return;
    // Every tick brings every value: one already shown costs nothing.
    if (control.shown === value && !this.hostFrames.has(id)) return;
    this.hostFrames.put(id, value);
  }

  // Whether the control changed.
  drawHostValue(id, value) {
    const control = this.controls.get(id);
    if (!control || this.gestures.isOpen(id) || control.tracker || control.shown === value) return false;
    control.set(value);
    if (this.bubbleFor === control) this.drawBubble();
    return true;
  }

  userChanged(control) {
    if (this.bubbleFor === control) this.drawBubble();
  }

  // A value the page itself sent: shown at once and held against older
  // values still on their way from the plug-in.
  showOwn(control, value) {
    this.hostFrames.forget(control.id);
    control.set(value);
    this.echo.hold(control.id, value);
    this.userChanged(control);
  }

  // One complete gesture: wheel, keys, switch clicks, list choices.
  commitOnce(control, value) {
    const v = control.row.kind === 'continuous' ? clampToRow(control.row, value) : value;
    this.showOwn(control, v);
    this.gestures.once(control.id, v);
  }

  resetToDefault(control) {
    this.showOwn(control, control.row.default);
    // The plug-in's echo of the default releases the hold.
    invoke('reset_parameter_to_default', { parameterId: control.id }).catch(() => {});
  }

  editText(control, textEl) {
    if (textEl.querySelector('input')) return;
    const input = el('input', { class: 'value-edit', type: 'text', spellcheck: 'false', 'aria-label': `${control.row.name} value` });
    input.value = control.text();
    const shown = [...textEl.childNodes];
    textEl.replaceChildren(input);
    input.focus();
    input.select();
    let done = false;
    const restore = () => {
      textEl.replaceChildren(...shown);
      control.shown = undefined;
      control.set(control.value);
    };
    const finish = (send) => {
      if (done) return;
      done = true;
      const text = input.value;
      if (!send || text.trim() === '' || text === control.text()) {
        restore();
        return;
      }
      input.disabled = true;
      invoke('set_parameter_text', { parameterId: control.id, text })
        .then((reply) => {
          restore();
          // The reply carries the value the plug-in parsed and stored.
          if (reply && typeof reply.value === 'number' && !control.tracker) control.set(reply.value);
          this.userChanged(control);
        })
        .catch(() => {
          input.classList.add('is-refused');
          setTimeout(restore, 900);
        });
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(false));
  }

  // ---- the value bubble --------------------------------------------------

  showBubble(control) {
    if (!(control instanceof Knob) && control.spec.type !== 'fader') return;
    this.bubbleFor = control;
    this.drawBubble();
    this.bubble.classList.add('is-shown');
  }

  hideBubble(control) {
    if (this.bubbleFor !== control) return;
    this.bubbleFor = null;
    this.bubble.classList.remove('is-shown');
  }

  drawBubble() {
    const control = this.bubbleFor;
    if (!control) return;
    const q = control.quantity();
    const parts = [
      el('span', { class: 'bubble-name', text: control.row.name }),
      el('span', { class: 'bubble-value', text: control.text() }),
    ];
    if (q) parts.push(el('span', { class: 'bubble-qty', text: q }));
    this.bubble.replaceChildren(...parts);
    const box = control.target.getBoundingClientRect();
    const root = this.root.getBoundingClientRect();
    const x = (box.left + box.width / 2 - root.left) / this.scale;
    // Controls near the top edge get their bubble below them.
    const below = (box.top - root.top) / this.scale < 70;
    const y = ((below ? box.bottom : box.top) - root.top) / this.scale;
    this.bubble.classList.toggle('is-below', below);
    this.bubble.style.left = `${x.toFixed(1)}px`;
    this.bubble.style.top = `${y.toFixed(1)}px`;
  }

  // ---- presets, page state ----------------------------------------------

  wirePresets() {
    this.presetMenu = this.root.querySelector('#preset-menu');
    this.presetMenu.append(el('option', { value: '', text: 'Loading presets…' }));
    this.presetMenu.disabled = true;
    this.presetMenu.addEventListener('change', () => this.applyPreset(this.presetMenu.value));
    const step = (d) => {
      if (this.presets.length === 0) return;
      const i = this.presets.findIndex((p) => p.name === this.uiState.preset);
      const next = (i + d + this.presets.length) % this.presets.length;
      this.applyPreset(this.presets[i < 0 ? 0 : next].name);
    };
    this.root.querySelector('#preset-prev').addEventListener('click', () => step(-1));
    this.root.querySelector('#preset-next').addEventListener('click', () => step(+1));
  }

  async loadPresets() {
    try {
      const manifest = parseManifest(await fetchJson(`${RIG_PATH}manifest.json`));
      const loaded = await Promise.all(manifest.presets.map(async (p) => {
        try {
          const doc = await fetchJson(RIG_PATH + p.file);
          return { ...p, data: presetData(this.table, doc) };
        } catch {
          return null;
        }
      }));
      this.presets = loaded.filter(Boolean);
    } catch {
      this.presets = [];
    }
    this.drawPresetMenu();
  }

  drawPresetMenu() {
    const menu = this.presetMenu;
    const current = this.uiState.preset;
    const known = this.presets.some((p) => p.name === current);
    menu.replaceChildren(el('option', { value: '', text: known || !current ? '— Custom —' : current }));
    menu.firstChild.disabled = known;
    for (const p of this.presets) menu.append(el('option', { value: p.name, text: p.name }));
    menu.value = known ? current : '';
    menu.disabled = this.presets.length === 0;
  }

  applyPreset(name) {
    const preset = this.presets.find((p) => p.name === name);
    if (!preset) return;
    invoke('set_parameter_values', { data: preset.data }).catch(() => {});
    // Draw at once; the subscription confirms.
    for (let i = 0; i < preset.data.length; i += 2) {
      const control = this.controls.get(preset.data[i]);
      if (control && !control.tracker) this.showOwn(control, preset.data[i + 1]);
    }
    this.uiState.preset = name;
    this.drawPresetMenu();
    this.saveUiState();
  }

  // ---- size ---------------------------------------------------------------

  fit() {
    const w = window.innerWidth;
    const h = window.innerHeight;
    this.scale = Math.min(w / DESIGN.width, h / DESIGN.height);
    this.root.style.setProperty('--fit', String(this.scale));
    if (this.bubbleFor) this.drawBubble();
  }

  wireResize(handle) {
    const sender = new ResizeSender(invoke, nextFrame);
    let start = null;
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      handle.setPointerCapture(e.pointerId);
      start = { x: e.screenX, y: e.screenY, width: window.innerWidth, height: window.innerHeight };
      sender.begin(start.width, start.height);
      handle.classList.add('is-dragging');
    });
    handle.addEventListener('pointermove', (e) => {
      if (!start) return;
      sender.move(start.width + (e.screenX - start.x), start.height + (e.screenY - start.y));
    });
    const end = () => {
      if (!start) return;
      start = null;
      sender.end();
      handle.classList.remove('is-dragging');
    };
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
    handle.addEventListener('lostpointercapture', end);
    this.endResize = end;
  }

  // The page is going away or out of sight: nothing may be left half done.
  settle() {
    for (const control of this.controls.values()) if (control.tracker) control.cancelDrag();
    this.gestures.endAll();
    if (this.endResize) this.endResize();
    this.saveUiState.flush();
  }
}

async function fetchJson(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.json();
}

// Knob bodies shown on hover, fetched up front so that the first hover does
// not blank a knob while its image arrives.
const HOVER_IMAGES = ['hw/knob-hover.svg', 'hw/knob-cream-hover.svg'];

async function start() {
  const hoverImages = HOVER_IMAGES.map((src) => Object.assign(new Image(), { src }));
  const root = document.getElementById('editor');
  const table = new ParamTable(await fetchJson('params.json'));
  const editor = new Editor(table, root);
  editor.hoverImages = hoverImages;
  window.tarrowEditor = editor;
  editor.build();
  editor.fit();
  window.addEventListener('resize', () => editor.fit());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') editor.settle();
  });
  window.addEventListener('pagehide', () => editor.settle());
  // A host that takes the focus mid-drag may never deliver the release.
  window.addEventListener('blur', () => editor.settle());

  invoke('get_plugin_metadata')
    .then((meta) => {
      if (meta && typeof meta.pluginName === 'string') document.getElementById('product-name').textContent = meta.pluginName;
      if (meta && typeof meta.version === 'string') document.getElementById('product-version').textContent = `v${meta.version}`;
    })
    .catch(() => {});
  invoke('get_control_map')
    .then((map) => {
      const missing = [...Object.keys(map?.params ?? {}), ...Object.keys(map?.switches ?? {})].filter((key) => !table.byKey.has(key));
      if (missing.length > 0) {
        invoke('write_to_log', { entry: { level: 'warn', message: 'editor page: controls the page does not know', data: missing } }).catch(() => {});
      }
    })
    .catch(() => {});
  const uiState = invoke('get_ui_state')
    .then((reply) => {
      editor.uiState = parseUiState(reply?.uiState);
    })
    .catch(() => {});

  editor.hostFrames.onDrawn = (count) => {
    if (count === 0) return;
    editor.hostFrames.onDrawn = null;
    document.documentElement.dataset.values = 'true';
  };
  const channel = new window.Channel((message) => {
    if (!message || message.type !== 'parameter-value') return;
    editor.receive(message.parameterId, message.value);
  });
  await invoke('subscribe_parameters', { channel: channel.toIPC() }).catch(() => {});
  root.removeAttribute('aria-busy');
  document.documentElement.dataset.ready = 'true';
  await uiState;
  await editor.loadPresets();
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  start().catch((error) => {
    const root = document.getElementById('editor');
    if (root) root.textContent = `The editor could not start: ${error.message}`;
    invoke('write_to_log', { entry: { level: 'error', message: `editor page failed to start: ${error.message}` } }).catch(() => {});
  });
}

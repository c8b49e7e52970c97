// The factory rig: rigs/quillon.qrig is a folder holding manifest.json and
// one JSON file per preset. A preset names only the parameters it sets, by
// key and in plain units (switches as true/false); the page applies it with
// one set_parameter_values call and every other parameter keeps its value.

import { valuesByKeyToData } from './params.js';

export const RIG_PATH = 'rigs/quillon.qrig/';

// The manifest's preset list, keeping only well-formed entries whose file is
// a plain relative .json path inside the rig.
export function parseManifest(doc) {
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.presets)) {
    throw new Error('the rig manifest has no preset list');
  }
  const presets = [];
  const names = new Set();
  for (const entry of doc.presets) {
    if (!entry || typeof entry.name !== 'string' || typeof entry.file !== 'string') continue;
    const name = entry.name.trim();
    const file = entry.file;
    if (!name || names.has(name)) continue;
    if (!/^[A-Za-z0-9_\-/]+\.json$/.test(file) || file.split('/').some((part) => part === '' || part === '..')) {
      continue;
    }
    names.add(name);
    presets.push({ name, file, category: typeof entry.category === 'string' ? entry.category : '' });
  }
  return { name: typeof doc.name === 'string' ? doc.name : 'Factory', presets };
}

// The set_parameter_values data of one preset document.
export function presetData(table, preset) {
  if (!preset || typeof preset.values !== 'object' || preset.values === null || Array.isArray(preset.values)) {
    throw new Error('a preset needs an object of values');
  }
  return valuesByKeyToData(table, preset.values);
}

// The page's own remembered state, kept by the plug-in as an opaque text.
// Anything unreadable, or too long to be ours, starts from the defaults.
export const UI_STATE_MAX = 4096;

export function parseUiState(text) {
  const state = { v: 1, preset: null };
  if (typeof text !== 'string' || text.length === 0 || text.length > UI_STATE_MAX) return state;
  try {
    const doc = JSON.parse(text);
    if (doc && typeof doc.preset === 'string') state.preset = doc.preset.slice(0, 200);
  } catch {
    // not ours
  }
  return state;
}

export function uiStateText(state) {
  return JSON.stringify({ v: 1, preset: state.preset ?? null });
}

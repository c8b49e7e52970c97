// The parameter table (params.json, generated from the plug-in's tables at
// build time) and the arithmetic the controls share: ranges, positions along
// a control's travel, steps and defaults.

export class ParamTable {
  constructor(doc) {
    this.doc = doc;
    this.rows = doc.params;
    this.quantities = doc.quantities;
    this.syncedDelay = doc.syncedDelay;
    this.byKey = new Map(this.rows.map((row) => [row.key, row]));
  }

  row(id) {
    return this.rows[id];
  }

  key(key) {
    const row = this.byKey.get(key);
    if (!row) throw new Error(`no parameter with key ${key}`);
    return row;
  }
}

export function rangeOf(row) {
  return row.kind === 'continuous' ? { min: row.min, max: row.max } : { min: 0, max: 1 };
}

export function clampToRow(row, v) {
  const { min, max } = rangeOf(row);
  if (!(v >= min)) return min;
  return v > max ? max : v;
}

// Position along the control's travel, 0..1.
export function toUnit(row, v) {
  const { min, max } = rangeOf(row);
  return max > min ? (clampToRow(row, v) - min) / (max - min) : 0;
}

export function fromUnit(row, u) {
  const { min, max } = rangeOf(row);
  const x = Math.min(Math.max(u, 0), 1);
  return snap(row, min + (max - min) * x);
}

// Stepped rows (labels, transpose) move in whole steps.
export function snap(row, v) {
  const step = row.kind === 'continuous' ? row.step : 1;
  const c = clampToRow(row, v);
  if (!(step > 0)) return c;
  const { min } = rangeOf(row);
  return clampToRow(row, min + Math.round((c - min) / step) * step);
}

// Bipolar controls (a range across zero: gains in dB, pans) draw their arc
// from zero; the others from their minimum.
export function arcOrigin(row) {
  const { min, max } = rangeOf(row);
  return min < 0 && max > 0 ? 0 : min;
}

// Flat [id, value, ...] data for set_parameter_values from plain values by
// key. Unknown keys and non-numbers are skipped (a preset names only what it
// sets), and switches are sent as 0 or 1.
export function valuesByKeyToData(table, values) {
  const data = [];
  for (const [key, raw] of Object.entries(values)) {
    const row = table.byKey.get(key);
    const v = typeof raw === 'boolean' ? (raw ? 1 : 0) : raw;
    if (!row || typeof v !== 'number' || !Number.isFinite(v)) continue;
    data.push(row.id, row.kind === 'continuous' ? clampToRow(row, v) : v >= 0.5 ? 1 : 0);
  }
  return data;
}

// Value texts exactly as the plug-in writes them, and the physical quantities
// (Hz, ms, s) that the chain derives from some 0..1 controls. The parameter
// table is generated from the plug-in's own tables, so only the rules live
// here; the tests hold them to texts the plug-in itself produced.

const f32 = Math.fround;

// Away from zero at halves, like C's round.
function roundHalfAway(x) {
  return Math.sign(x) * Math.round(Math.abs(x));
}

function clamp(v, lo, hi) {
  // NaN goes to the low end, as in the plug-in.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Fixed-point text of a double with `digits` decimals, rounding the exact
// binary value and sending exact ties to the even digit (what the plug-in's
// formatter does; Number#toFixed would round 6.25 up to 6.3).
export function fixed(value, digits) {
  const negative = value < 0 || Object.is(value, -0);
  const exact = Math.abs(value).toFixed(100);
  const point = exact.indexOf('.');
  const whole = exact.slice(0, point);
  const fraction = exact.slice(point + 1);
  let kept = whole + fraction.slice(0, digits);
  const rest = fraction.slice(digits);
  const firstDropped = rest.charCodeAt(0) - 48;
  const beyond = /[1-9]/.test(rest.slice(1));
  const lastKept = kept.charCodeAt(kept.length - 1) - 48;
  const up = firstDropped > 5 || (firstDropped === 5 && (beyond || lastKept % 2 === 1));
  if (up) kept = (BigInt(kept) + 1n).toString().padStart(kept.length, '0');
  const intLen = kept.length - digits;
  let text = digits > 0 ? `${kept.slice(0, intLen) || '0'}.${kept.slice(intLen)}` : kept;
  text = text.replace(/^0+(?=\d)/, '');
  if (negative && /[1-9]/.test(text)) text = `-${text}`;
  return text;
}

// The plug-in's value text of a parameter row (see params.json) at value v.
export function valueText(row, v) {
  if (row.kind !== 'continuous') return v >= 0.5 ? 'On' : 'Off';
  if (row.labels.length > 0) {
    const c = clamp(f32(clamp(v, -1e30, 1e30)), f32(row.min), f32(row.max));
    const r = f32(roundHalfAway(f32(c - row.min)));
    const i = r > 0 ? r : 0;
    return i < row.labels.length ? row.labels[i] : row.labels[0];
  }
  let c = clamp(v, row.min, row.max);
  if (roundHalfAway(c * 10 ** row.decimals) === 0) c = 0;
  const text = fixed(c, row.decimals);
  return row.unit ? `${text} ${row.unit}` : text;
}

// The physical quantity behind a control, or null when the chain uses the
// control as it is. `table` is the whole parameter table; `switches` gives
// the current switch values by key (for the delay's sync).
export function quantityText(table, row, v, switches = {}) {
  if (row.key === 'dly.time' && switches['dly.sync'] >= 0.5) return null;
  if (row.key === 'dly.division') {
    const ms = table.syncedDelay.divisionMs;
    const i = Math.min(Math.max(Math.trunc(v), 0), ms.length - 1);
    return `${ms[i] < 1000 ? Math.round(ms[i]) : fixed(ms[i] / 1000, 2)} ${ms[i] < 1000 ? 'ms' : 's'}`;
  }
  const law = table.quantities[row.key];
  if (!law) return null;
  const x = clamp(v, 0, 1);
  // The equaliser leaves its edges at 20 Hz and 20 kHz for amounts this small.
  if ((row.key === 'eq.hpf' || row.key === 'eq.lpf') && x <= 0.001) return 'Off';
  const q = law.offset + law.scale * x;
  switch (law.unit) {
    case 'Hz':
      return q >= 1000 ? `${fixed(q / 1000, q >= 10000 ? 1 : 2)} kHz` : `${Math.round(q)} Hz`;
    case 'ms':
      return q >= 1000 ? `${fixed(q / 1000, 2)} s` : `${Math.round(q)} ms`;
    case 's':
      return `${fixed(q, q < 10 ? 2 : 1)} s`;
    default:
      return `${fixed(q, 2)} ${law.unit}`;
  }
}

// Where every parameter sits on the page, in the signal chain's order: the
// top bar (input, gate, transpose, tuner mute, output, bypass), the pedals,
// the amplifier, the cabinet's two microphones and the rack (equaliser,
// delay, reverb, doubler, metronome). Labels are the short forms printed on
// the hardware; the full display names come from the parameter table.

const knob = (key, label, size = 'm') => ({ type: 'knob', key, label, size });
const fader = (key, label) => ({ type: 'fader', key, label });
const toggle = (key, label) => ({ type: 'toggle', key, label });
const select = (key, label) => ({ type: 'select', key, label });

export const TOP_BAR = [
  knob('input', 'Input', 's'),
  { type: 'group', label: 'Gate', on: 'gate.on', controls: [knob('gate', 'Threshold', 's')] },
  select('transpose', 'Transpose'),
  toggle('tuner.mute', 'Tuner Mute'),
  knob('output', 'Output', 's'),
  toggle('bypass', 'Bypass'),
];

export const PEDALS = [
  { id: 'sat', name: 'Saturator', on: 'sat.on', colour: 'ember', controls: [knob('sat.mix', 'Mix'), select('sat.mode', 'Character')] },
  { id: 'oct', name: 'Octaver', on: 'oct.on', colour: 'violet', controls: [knob('oct.one', 'Oct 1'), knob('oct.two', 'Oct 2'), knob('oct.direct', 'Direct')] },
  { id: 'od', name: 'Overdrive', on: 'od.on', colour: 'jade', controls: [knob('od.dist', 'Dist'), knob('od.level', 'Level'), knob('od.tone', 'Tone')] },
  { id: 'drt', name: 'Dirt', on: 'drt.on', colour: 'rust', controls: [knob('drt.dist', 'Dist'), knob('drt.vol', 'Vol'), knob('drt.filter', 'Filter')] },
  { id: 'phsr', name: 'Phaser', on: 'phsr.on', colour: 'amber', controls: [knob('phsr.rate', 'Rate', 'l')] },
  { id: 'chr', name: 'Chorus', on: 'chr.on', colour: 'teal', controls: [knob('chr.rate', 'Rate'), knob('chr.depth', 'Depth'), knob('chr.feedback', 'Fdbk'), knob('chr.mix', 'Mix')] },
];

export const AMP = {
  on: 'amp.on',
  bright: 'amp.bright',
  controls: [
    knob('amp.gain', 'Gain', 'l'),
    knob('amp.bass', 'Bass', 'l'),
    knob('amp.mid', 'Middle', 'l'),
    knob('amp.treble', 'Treble', 'l'),
    knob('amp.presence', 'Presence', 'l'),
    knob('amp.depth', 'Depth', 'l'),
    knob('amp.master', 'Master', 'l'),
  ],
};

const mic = (n) => ({
  id: `mic${n}`,
  name: `Mic ${n}`,
  on: `mic${n}.on`,
  model: select(`mic${n}.model`, 'Model'),
  phase: toggle(`mic${n}.phase`, 'Phase Ø'),
  controls: [
    knob(`mic${n}.position`, 'Position', 's'),
    knob(`mic${n}.distance`, 'Distance', 's'),
    knob(`mic${n}.level`, 'Level', 's'),
    knob(`mic${n}.pan`, 'Pan', 's'),
  ],
});

export const CABINET = [mic(1), mic(2)];

export const RACK = [
  {
    id: 'eq',
    name: 'Equaliser',
    on: 'eq.on',
    controls: [knob('eq.hpf', 'Low Cut', 's'), knob('eq.lpf', 'High Cut', 's')],
    bands: ['65', '125', '250', '500', '1k', '2k', '4k', '8k', '16k'].map((label, i) => fader(`eq.band${i}`, label)),
  },
  {
    id: 'dly',
    name: 'Delay',
    on: 'dly.on',
    // Time and division share one place: the sync switch decides which shows.
    time: knob('dly.time', 'Time', 's'),
    division: select('dly.division', 'Division'),
    switches: [toggle('dly.sync', 'Sync'), toggle('dly.pingpong', 'Ping-Pong')],
    controls: [
      knob('dly.feedback', 'Feedback', 's'),
      knob('dly.tone', 'Tone', 's'),
      knob('dly.sat', 'Tape Sat', 's'),
      knob('dly.mod', 'Tape Mod', 's'),
      knob('dly.mix', 'Mix', 's'),
    ],
  },
  {
    id: 'rev',
    name: 'Reverb',
    on: 'rev.on',
    voice: select('rev.mode', 'Voice'),
    controls: [
      knob('rev.decay', 'Decay', 's'),
      knob('rev.predelay', 'Pre-Delay', 's'),
      knob('rev.tone', 'Tone', 's'),
      knob('rev.mix', 'Mix', 's'),
    ],
  },
  { id: 'dbl', name: 'Doubler', on: 'doubler.on', controls: [knob('doubler', 'Spread', 's')] },
  { id: 'metro', name: 'Metronome', on: 'metro.on', controls: [knob('metro.volume', 'Volume', 's'), knob('metro.pan', 'Pan', 's')] },
];

// Every key the layout places, in page order (each parameter exactly once).
export function placedKeys() {
  const keys = [];
  const walk = (node) => {
    if (Array.isArray(node)) return node.forEach(walk);
    if (!node || typeof node !== 'object') return;
    if (typeof node.on === 'string') keys.push(node.on);
    if (typeof node.bright === 'string') keys.push(node.bright);
    if (node.type && node.type !== 'group') keys.push(node.key);
    for (const field of ['model', 'phase', 'time', 'division', 'voice']) if (node[field]) walk(node[field]);
    for (const field of ['controls', 'bands', 'switches']) if (node[field]) walk(node[field]);
  };
  walk([TOP_BAR, PEDALS, AMP, CABINET, RACK]);
  return keys;
}

'use strict';
// Checks our subset of LiveKit's signaling messages (src/screen/livekit/livekit_signal.proto)
// against LiveKit's own definitions in @livekit/protocol: every message, field number, field
// name and enum value we declare must be LiveKit's.
//   node check_proto.js <path to livekit_signal.proto>

const fs = require('fs');
const proto = require('@livekit/protocol');

const text = fs.readFileSync(process.argv[2], 'utf8').replace(/\/\/.*$/gm, '');
const problems = [];
const stack = [];
let checked = 0;

const tsName = (path) => path.join('_');

for (const raw of text.split('\n')) {
  const line = raw.trim();
  let m;
  if ((m = /^(message|enum) (\w+) \{$/.exec(line))) {
    stack.push({ kind: m[1], name: m[2] });
    const path = stack.map((s) => s.name);
    if (!proto[tsName(path)]) problems.push(`${path.join('.')}: not in LiveKit's definitions`);
    continue;
  }
  if (/^oneof \w+ \{$/.test(line)) {
    stack.push({ kind: 'oneof' });
    continue;
  }
  if (line === '}') {
    stack.pop();
    continue;
  }
  const owners = stack.filter((s) => s.kind !== 'oneof');
  const top = owners[owners.length - 1];
  if (!top) continue;
  const path = owners.map((s) => s.name);
  const theirs = proto[tsName(path)];
  if (!theirs) continue;
  if (top.kind === 'enum' && (m = /^(\w+) = (\d+);$/.exec(line))) {
    checked++;
    if (theirs[m[1]] !== Number(m[2])) {
      problems.push(`${path.join('.')}.${m[1]} = ${m[2]}: LiveKit has ${theirs[m[1]]}`);
    }
  } else if (top.kind === 'message' && (m = /^(repeated )?([\w.]+) (\w+) = (\d+);$/.exec(line))) {
    checked++;
    const field = theirs.fields.find(Number(m[4]));
    if (!field) problems.push(`${path.join('.')}.${m[3]} = ${m[4]}: no such field number`);
    else if (field.name !== m[3]) {
      problems.push(`${path.join('.')}.${m[3]} = ${m[4]}: LiveKit calls it ${field.name}`);
    } else if (!!field.repeated !== !!m[1]) {
      problems.push(`${path.join('.')}.${m[3]}: repeated differs`);
    }
  }
}

if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`OK: ${checked} fields and enum values match LiveKit's definitions`);

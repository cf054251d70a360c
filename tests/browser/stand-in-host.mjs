#!/usr/bin/env node
// Stands in for glyphwickhost in the browser tests. It takes the one message
// the extension sends, appends it to record.jsonl in the folder named by
// GLYPHWICK_STAND_IN (the browser's environment, which the browser passes on
// to its hosts) and answers as the next word of plan.txt there says:
//   ok, or no word left   {"ok":true,"helper":RUN} at once, as when the helper took the icon
//   busy                  the refusal of a helper with no connection free
//   slow                  ok after 2 s
//   hang                  ok after 15 s, longer than a send may last
// RUN is one helper run's name, as the host of this version gives it.
import fs from "node:fs";
import path from "node:path";

const folder = process.env.GLYPHWICK_STAND_IN;
const RUN = "4242-01dd99aa28a09132";
const ANSWERS = {
  busy: {
    ok: false, error: "busy", message: "The Glyphwick helper was busy: no connection came free in time.", helper: RUN,
  },
};
const DELAYS = { slow: 2000, hang: 15000 };

function sleepSync(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Takes the plan's next word; hosts started together take one each.
function nextAnswer() {
  const lock = path.join(folder, "plan.lock");
  for (const end = Date.now() + 5000; ;) {
    try {
      fs.mkdirSync(lock);
      break;
    } catch (error) {
      if (error.code !== "EEXIST" || Date.now() > end) {
        throw error;
      }
      sleepSync(5);
    }
  }
  try {
    const planFile = path.join(folder, "plan.txt");
    const words = fs.existsSync(planFile) ? fs.readFileSync(planFile, "utf8").split(/\s+/).filter(Boolean) : [];
    fs.writeFileSync(planFile, words.slice(1).join(" "));
    return words[0] || "ok";
  } finally {
    fs.rmdirSync(lock);
  }
}

function record(entry) {
  fs.appendFileSync(path.join(folder, "record.jsonl"), `${JSON.stringify({ pid: process.pid, ...entry })}\n`);
}

async function readMessage() {
  let data = Buffer.alloc(0);
  for await (const chunk of process.stdin) {
    data = Buffer.concat([data, chunk]);
    if (data.length >= 4 && data.length >= 4 + data.readUInt32LE(0)) {
      break;
    }
  }
  if (data.length < 4 || data.length < 4 + data.readUInt32LE(0)) {
    return null;
  }
  return JSON.parse(data.subarray(4, 4 + data.readUInt32LE(0)).toString("utf8"));
}

const message = await readMessage();
if (message === null) {
  process.exit(1);
}
const answer = typeof message === "string" && message.startsWith("data:") ? nextAnswer() : "ok";
record({ at: Date.now(), started: Math.round(performance.timeOrigin), answer, message });
if (DELAYS[answer]) {
  await new Promise((resolve) => setTimeout(resolve, DELAYS[answer]));
  record({ at: Date.now(), end: true });
}
const reply = Buffer.from(JSON.stringify(ANSWERS[answer] || { ok: true, helper: RUN }));
const length = Buffer.alloc(4);
length.writeUInt32LE(reply.length);
process.stdout.on("error", () => process.exit(0));
process.stdout.write(Buffer.concat([length, reply]), () => process.exit(0));

// node --test extension/test
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  HOST_MISSING, NO_WINDOW, afterSend, chooseForWindow, choiceFor, choiceKey, forgetWindow, reportDue, sendDueOnFocus,
} from "../decide.js";

const blue = { kind: "builtin", id: "blue" };
const red = { kind: "builtin", id: "red" };
const gw = { kind: "generated", letters: "GW", colour: "#2e7d32" };
const base = { auto: true, profileChoice: blue };

// Plays focus events through the rules; returns which windows got which icon.
function play(state, events) {
  const sends = [];
  for (const event of events) {
    if (event.focus !== undefined) {
      if (sendDueOnFocus(state, event.focus)) {
        const choice = choiceFor(state, event.focus);
        sends.push(`${event.focus}:${choiceKey(choice)}`);
        state = afterSend(state, event.focus, choice, event.error || "");
      }
    } else if (event.profile) {
      state = { ...state, profileChoice: event.profile };
    } else if (event.menu) {
      state = chooseForWindow(state, event.menu.window, event.menu.choice);
      const choice = choiceFor(state, event.menu.window);
      sends.push(`${event.menu.window}:${choiceKey(choice)}`);
      state = afterSend(state, event.menu.window, choice, "");
    } else if (event.closed !== undefined) {
      state = forgetWindow(state, event.closed);
    }
  }
  return { sends, state };
}

const cases = [
  {
    name: "each window gets the profile's icon the first time it comes to the front, and only then",
    state: base,
    events: [{ focus: 1 }, { focus: 2 }, { focus: 1 }, { focus: 2 }, { focus: 1 }],
    sends: ["1:builtin:blue", "2:builtin:blue"],
  },
  {
    name: "focus leaving the browser sends nothing",
    state: base,
    events: [{ focus: NO_WINDOW }],
    sends: [],
  },
  {
    name: "a changed choice goes to windows as they come to the front",
    state: base,
    events: [{ focus: 1 }, { focus: 2 }, { profile: gw }, { focus: 2 }, { focus: 2 }, { focus: 1 }],
    sends: ["1:builtin:blue", "2:builtin:blue", "2:generated:GW:#2e7d32", "1:generated:GW:#2e7d32"],
  },
  {
    name: "a window's own choice wins over the profile's while the window lives",
    state: base,
    events: [{ focus: 1 }, { menu: { window: 1, choice: red } }, { profile: gw }, { focus: 1 }, { focus: 2 }],
    sends: ["1:builtin:blue", "1:builtin:red", "2:generated:GW:#2e7d32"],
  },
  {
    name: "going back to the profile's icon in the menu",
    state: base,
    events: [{ menu: { window: 1, choice: red } }, { menu: { window: 1, choice: null } }, { focus: 1 }],
    sends: ["1:builtin:red", "1:builtin:blue"],
  },
  {
    name: "a closed window is forgotten; a new one with its id starts afresh",
    state: base,
    events: [{ menu: { window: 1, choice: red } }, { closed: 1 }, { focus: 1 }],
    sends: ["1:builtin:red", "1:builtin:blue"],
  },
  {
    name: "automatic mode off: focus sends nothing",
    state: { ...base, auto: false },
    events: [{ focus: 1 }, { focus: 2 }],
    sends: [],
  },
  {
    name: "a missing host is tried once, not on every focus change",
    state: base,
    events: [{ focus: 1, error: HOST_MISSING }, { focus: 1 }, { focus: 2 }],
    sends: ["1:builtin:blue"],
  },
  {
    name: "another failure is tried again at the next focus",
    state: base,
    events: [{ focus: 1, error: "Native host has crashed." }, { focus: 1 }],
    sends: ["1:builtin:blue", "1:builtin:blue"],
  },
];

for (const c of cases) {
  test(c.name, () => {
    assert.deepEqual(play(c.state, c.events).sends, c.sends);
  });
}

test("an error is shown once, and cleared once", () => {
  let state = base;
  assert.ok(reportDue(state, HOST_MISSING));
  state = afterSend(state, 1, blue, HOST_MISSING);
  assert.ok(!reportDue(state, HOST_MISSING));
  assert.ok(reportDue(state, ""));
  state = afterSend(state, 1, blue, "");
  assert.ok(!reportDue(state, ""));
});

test("the user acting again clears a missing host", () => {
  const missing = afterSend(base, 1, blue, HOST_MISSING);
  assert.ok(!sendDueOnFocus(missing, 2));
  assert.ok(sendDueOnFocus(chooseForWindow(missing, 2, red), 2));
});

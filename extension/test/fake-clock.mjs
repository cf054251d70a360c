// A clock of the tests' own: time moves, and timers fire in order, only when
// a test runs the clock; between steps every promise that can settle does.
export class FakeClock {
  time = 0;
  #timers = [];
  #next = 1;

  now() { return this.time; }

  // owner: what the timer belongs to, for dropTimersOf.
  setTimer(fn, ms, owner) {
    const id = this.#next++;
    this.#timers.push({ id, at: this.time + ms, fn, owner });
    return id;
  }

  clearTimer(id) {
    this.#timers = this.#timers.filter((timer) => timer.id !== id);
  }

  dropTimersOf(owner) {
    this.#timers = this.#timers.filter((timer) => timer.owner !== owner);
  }

  pendingTimers() { return this.#timers.length; }

  async settle() {
    for (let i = 0; i < 30; ++i) {
      await new Promise((resolve) => setImmediate(resolve));
    }
  }

  // Runs the clock to `time`, firing timers in order.
  async advanceTo(time) {
    for (;;) {
      await this.settle();
      const due = this.#timers.filter((timer) => timer.at <= time).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) {
        break;
      }
      this.clearTimer(due.id);
      this.time = due.at;
      due.fn();
    }
    this.time = time;
    await this.settle();
  }
}

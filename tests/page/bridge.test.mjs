// Bridge routines: failure reports and their fallbacks, the window listeners, reports that
// fail themselves, event subscription refusals and preview mode.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";

const withPage = useSuite();

const FALLBACK = "Необработанная ошибка Promise";

// Unhandled rejections: the reason, and the summary and details its report must carry.
const rejections = [
  { kind: "undefined", summary: FALLBACK, details: JSON.stringify(FALLBACK) },
  { kind: "empty", summary: FALLBACK, details: JSON.stringify(FALLBACK) },
  { kind: "text", summary: 'bad "x"\n', details: '"bad \\"x\\"\\n"' },
  { kind: "object", summary: "[object Object]", details: '{"code":5}' },
  // No JSON form at all: the plain text stands in, so the report still goes out.
  { kind: "symbol", summary: "Symbol(s)", details: "Symbol(s)" },
  { kind: "function", summary: "function named() {}", details: "function named() {}" },
  { kind: "cyclic", summary: "[object Object]", details: "[object Object]" },
  { kind: "bigint", summary: "10", details: "10" },
  { kind: "bare", summary: "[object Object]", details: "{}" },
  { kind: "stackless", summary: "no trace", details: "RangeError: no trace\n" },
];

test("unhandled rejections are reported with their fallbacks", LIMIT, async () => {
  await withPage({ pageErrors: "allowed" }, async (page) => {
    for (const row of rejections) {
      const before = (await page.reports()).length;
      await page.page.evaluate((kind) => {
        const reasons = {
          undefined: () => undefined,
          empty: () => "",
          text: () => 'bad "x"\n',
          object: () => ({ code: 5 }),
          symbol: () => Symbol("s"),
          function: () => function named() {},
          cyclic: () => {
            const value = { a: 1 };
            value.self = value;
            return value;
          },
          bigint: () => 10n,
          bare: () => Object.create(null),
          stackless: () => {
            const error = new RangeError("no trace");
            Object.defineProperty(error, "stack", { value: undefined });
            return error;
          },
        };
        Promise.reject(reasons[kind]());
      }, row.kind);
      const reports = await page.waitFor(async () => {
        const all = await page.reports();
        return all.length > before ? all : null;
      });
      assert.deepEqual(
        reports.slice(before),
        [{ phase: "webview_promise", summary: row.summary, details: row.details, severity: "error" }],
        row.kind,
      );
    }
  });
});

test("script errors are reported, with and without an error value", LIMIT, async () => {
  await withPage({ pageErrors: "allowed" }, async (page) => {
    await page.page.evaluate(() => {
      queueMicrotask(() => {
        throw new TypeError("boom");
      });
    });
    const [thrown] = await page.waitFor(async () => {
      const all = await page.reports();
      return all.length ? all : null;
    });
    assert.equal(thrown.phase, "webview");
    assert.equal(thrown.severity, "error");
    assert.equal(thrown.summary, "boom");
    assert.match(thrown.details, /^TypeError: boom\nTypeError: boom\n {4}at /);

    await page.page.evaluate(() => {
      window.dispatchEvent(new ErrorEvent("error", { message: "Script error.", filename: "http://h/app.js", lineno: 7 }));
    });
    const reports = await page.reports();
    assert.deepEqual(reports[1], {
      phase: "webview",
      summary: "Script error. @ http://h/app.js:7",
      details: '"Script error. @ http://h/app.js:7"',
      severity: "error",
    });
  });
});

test("a report that fails itself changes nothing and is not reported again", LIMIT, async () => {
  for (const failure of [{ fail: "store down" }, { throws: "bridge gone" }]) {
    const answers = {
      ...healthyAnswers(),
      open_game_folder: [{ fail: "нет папки" }],
      record_launcher_error: [failure],
    };
    await withPage({ answers }, async (page) => {
      await page.click("#open-folder");
      await page.settle();
      await page.advance(5000);
      assert.equal(await page.text("#status-text"), "НЕ УДАЛОСЬ ОТКРЫТЬ ПАПКУ");
      assert.equal((await page.reports()).length, 1, JSON.stringify(failure));
      assert.deepEqual(page.errors, []);
    });
  }
});

test("a refused or missing event subscription is no error", LIMIT, async () => {
  for (const listen of ["reject", "absent"]) {
    await withPage({ listen }, async (page) => {
      await page.advance(5000);
      const calls = await page.calls();
      assert.equal(calls.filter((c) => c.listen).length, listen === "reject" ? 1 : 0);
      assert.deepEqual(await page.reports(), []);
      assert.deepEqual(page.errors, []);
      assert.equal(await page.text("#launcher-ver"), "Лаунчер v0.2.6");
    });
  }
});

test("preview mode shows its sample state and never uses a bridge that appears later", LIMIT, async () => {
  await withPage({ bridge: false, pageErrors: "allowed" }, async (page) => {
    const sample = async () =>
      page.page.evaluate(() => {
        const q = (s) => document.querySelector(s);
        return {
          status: [q("#status-text").textContent, q("#status-text").className],
          update: [q("#update-state").dataset.state, q("#update-status").textContent],
          version: q("#launcher-ver").textContent,
          play: [q("#play span").textContent, q("#play").disabled],
          account: [q("#account-name").textContent, q("#account-summary").className, q("#auth-widget").className],
        };
      });
    const expected = {
      status: ["СБОРКА ГОТОВА", "play-motto"],
      update: ["ready", "Установлена актуальная версия"],
      version: "Лаунчер v0.2.6",
      play: ["Играть", false],
      account: ["Player", "account-summary", "account-panel hidden"],
    };
    assert.deepEqual(await sample(), expected);

    // A bridge injected after start is ignored by every flow and by the error listeners.
    await page.page.evaluate(() => {
      window.kelvara = {
        invoke: (command) => {
          window.__fakeBridge.calls.push({ command });
          return Promise.resolve(null);
        },
        listen: () => Promise.resolve(),
      };
    });
    for (const button of ["#play", "#force-update", "#open-folder", "#launcher-update", "#logout", "#login-submit", "#register-submit"]) {
      await page.page.evaluate((s) => document.querySelector(s).dispatchEvent(new Event("click")), button);
    }
    await page.page.evaluate(() => {
      window.dispatchEvent(new ErrorEvent("error", { message: "m", filename: "f", lineno: 1 }));
      Promise.reject("x");
    });
    await page.advance(5000);
    assert.deepEqual(await page.calls(), []);
    assert.deepEqual(await sample(), expected);

    await page.page.selectOption("#build-select", "thornvale");
    assert.equal(await page.text("#status-text"), "THORNVALE 11.0 · СБОРКА ГОТОВА");
    assert.equal(await page.attr("#status-text", "class"), "play-motto success");
    assert.equal(await page.text("#build-meta"), "Forge 1.20.1 · 267 модов · без Prism");
  });
});

// Page test harness: serves ui/ on 127.0.0.1 under the launcher's content security policy,
// drives Debian's Chromium through playwright-core, and stands in for the host with a fake
// bridge that records every call and plays scripted answers.
//
//   startServer()             local server for ui/ -> { url, close }
//   launchBrowser()           headless Chromium with a fresh profile
//   openPage(browser, url, o) new page with the fake bridge (or none) -> LauncherPage
//   LauncherPage              calls(), script(), release(), emit(), clock, waitFor(), ...
//   startSuite()              one server and browser -> { run(options, body), close(), ... }
//   useSuite(setUp)           a suite for the calling test file's tests -> withPage
//
// Scripted answers: for each command a list of outcomes, used in order; the last one
// repeats. An outcome is { ok: value }, { fail: "text" } (a rejection with that string),
// { throws: "text" } (the call itself throws) or { hold: "name" } (stays pending until
// release(name, outcome)). A command with no script rejects with "no scripted answer".

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

// Time limits: generous, because Chromium shares the machine with parallel builds.
export const LIMIT = { timeout: 60_000 };
export const HOOK_LIMIT = { timeout: 60_000 };

export const UI_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "../../ui");

const CONTENT_TYPES = {
  "/index.html": "text/html",
  "/app.js": "text/javascript",
  "/styles.css": "text/css",
};

export async function contentSecurityPolicy(uiDir = UI_DIR) {
  const script = await readFile(join(uiDir, "app.js"));
  const hash = createHash("sha256").update(script).digest("base64");
  return (
    "default-src 'self'; style-src 'self'; " +
    `script-src 'self' 'sha256-${hash}'; img-src 'self' data:`
  );
}

// Files are read on every request, as the launcher decompresses them anew each time.
export async function startServer(uiDir = UI_DIR) {
  const server = createServer(async (request, response) => {
    try {
      let path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
      if (path === "/") path = "/index.html";
      const type = CONTENT_TYPES[path];
      if (!type) {
        response.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
        return;
      }
      const body = await readFile(join(uiDir, path.slice(1)));
      const headers = { "Content-Type": `${type}; charset=utf-8`, "Cache-Control": "no-store" };
      if (path.endsWith(".html")) {
        headers["Content-Security-Policy"] = await contentSecurityPolicy(uiDir);
      }
      response.writeHead(200, headers).end(body);
    } catch (error) {
      response.writeHead(500, { "Content-Type": "text/plain" }).end(String(error));
    }
  });
  await new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", done);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

// launch() hands Chromium a fresh temporary --user-data-dir and removes it on close; each
// page also gets its own context, so no state leaks between tests.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: 30_000,
  });
  return browser;
}

// Runs in the page before app.js. Kept free of outer references: it is serialized.
function installFakeBridge(options) {
  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  if (options.random !== null) Math.random = () => options.random;
  const calls = [];
  const scripts = options.answers;
  const held = new Map();
  const listeners = new Map();
  const use = (command) => {
    const list = scripts[command];
    if (!list || list.length === 0) return { fail: "no scripted answer" };
    return list.length > 1 ? list.shift() : list[0];
  };
  const settle = (outcome) => {
    if ("ok" in outcome) return Promise.resolve(outcome.ok);
    if ("fail" in outcome) return Promise.reject(outcome.fail);
    if ("hold" in outcome) {
      return new Promise((resolve, reject) => {
        const waiting = held.get(outcome.hold) ?? [];
        waiting.push({ resolve, reject });
        held.set(outcome.hold, waiting);
      });
    }
    return Promise.reject(`bad outcome ${JSON.stringify(outcome)}`);
  };
  const fake = {
    calls,
    violations,
    listeners,
    script(command, outcomes) {
      scripts[command] = outcomes;
    },
    release(name, outcome) {
      const waiting = held.get(name) ?? [];
      held.delete(name);
      for (const { resolve, reject } of waiting) {
        if ("ok" in outcome) resolve(outcome.ok);
        else reject(outcome.fail);
      }
      return waiting.length;
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ payload });
    },
  };
  Object.defineProperty(window, "__fakeBridge", { value: fake });
  if (!options.bridge) return;
  const bridge = {
    invoke(command, args) {
      calls.push(args === undefined ? { command } : { command, args });
      const outcome = use(command);
      if ("throws" in outcome) throw new Error(outcome.throws);
      return settle(outcome);
    },
  };
  if (options.listen !== "absent") {
    bridge.listen = (event, handler) => {
      calls.push({ listen: event });
      if (options.listen === "reject") return Promise.reject("listen refused");
      const list = listeners.get(event) ?? [];
      list.push(handler);
      listeners.set(event, list);
      return Promise.resolve(() => {});
    };
  }
  window.kelvara = bridge;
}

// Answers of a healthy launcher with a signed-in player and everything installed.
export function healthyAnswers() {
  return {
    launcher_status: [{ ok: { data_root: "/data", active: null, profile_ready: true, error_count: 0, server_address: "play.lan" } }],
    account_status: [{ ok: { authenticated: true, profile_name: "Steve", profile_id: "abc" } }],
    flush_error_reports: [{ ok: 0 }],
    launcher_version: [{ ok: "0.2.6" }],
    check_update: [{ ok: { current_version: "1.0.0", latest_version: "1.0.0", update_available: false } }],
    check_launcher_update: [{ ok: { current_version: "0.2.6", latest_version: null, update_available: false } }],
    thornvale_status: [{ ok: { ready: true, current_version: "11.0", source_path: "/t", mod_count: 12 } }],
    check_thornvale_update: [{ ok: { current_version: "11.0", latest_version: "11.0", update_available: false } }],
    record_launcher_error: [{ ok: "report-1" }],
  };
}

export class LauncherPage {
  constructor(page, context) {
    this.page = page;
    this.context = context;
    this.clock = page.clock;
    this.errors = [];
    page.on("pageerror", (error) => this.errors.push(String(error)));
  }

  calls() {
    return this.page.evaluate(() => window.__fakeBridge.calls.slice());
  }

  async commands() {
    return (await this.calls()).filter((c) => c.command).map((c) => c.command);
  }

  async reports() {
    return (await this.calls())
      .filter((c) => c.command === "record_launcher_error")
      .map((c) => c.args);
  }

  violations() {
    return this.page.evaluate(() => window.__fakeBridge.violations.slice());
  }

  script(command, outcomes) {
    return this.page.evaluate(([c, o]) => window.__fakeBridge.script(c, o), [command, outcomes]);
  }

  release(name, outcome) {
    return this.page.evaluate(([n, o]) => window.__fakeBridge.release(n, o), [name, outcome]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
  }

  text(selector) {
    return this.page.evaluate((s) => document.querySelector(s).textContent, selector);
  }

  attr(selector, name) {
    return this.page.evaluate(([s, n]) => document.querySelector(s).getAttribute(n), [
      selector,
      name,
    ]);
  }

  // Clicks through the DOM: the page's own handlers run, and nothing waits for animations.
  click(selector) {
    return this.page.evaluate((s) => document.querySelector(s).click(), selector);
  }

  // Jumps ms of page time ahead, firing each due timer (a retry wait, one animation frame)
  // once; answers settle afterwards. Step through chained waits one call per wait.
  async advance(ms) {
    await this.clock.fastForward(ms);
    await this.settle();
  }

  // Runs ms of page time frame by frame, for tests that need the animation itself.
  async runFor(ms) {
    await this.clock.runFor(ms);
    await this.settle();
  }

  // Gives the page's promise chains a few turns of real time to finish.
  async settle() {
    for (let i = 0; i < 3; i += 1) await this.page.evaluate(() => new Promise(queueMicrotask));
  }

  // Polls from node, not from the page: the page's timers are under the fake clock.
  async waitFor(check, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms`);
      await new Promise((done) => setTimeout(done, 20));
    }
  }

  close() {
    return this.context.close();
  }
}

// options: answers (see top), bridge (false: preview mode), listen ("absent", "reject"),
// random (fixed Math.random for retry jitter; null keeps the real one), viewport,
// deviceScaleFactor, hash (address fragment), clock (false: real timers), pageErrors.
export async function openPage(browser, baseUrl, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1180, height: 760 },
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    serviceWorkers: "block",
  });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const launcherPage = new LauncherPage(page, context);
  // Only 127.0.0.1 is ever reached; anything else fails at once.
  await context.route(/.*/, (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === "127.0.0.1" ? route.continue() : route.abort();
  });
  await page.addInitScript(installFakeBridge, {
    bridge: options.bridge ?? true,
    answers: options.answers ?? healthyAnswers(),
    listen: options.listen ?? "present",
    random: options.random === undefined ? 0 : options.random,
  });
  if (options.clock !== false) {
    // Installed time runs on until paused; pause well ahead so it is never in the past.
    await page.clock.install({ time: 1_000_000 });
    await page.clock.pauseAt(1_060_000);
  }
  await page.goto(baseUrl + (options.hash ?? ""), { waitUntil: "load", timeout: 15_000 });
  await launcherPage.settle();
  return launcherPage;
}

// One server and one browser per test file. run() opens a page, hands it to body, then
// checks that the policy refused nothing and (unless pageErrors is "allowed") that no
// script error went uncaught, and closes the page whatever happened.
export async function startSuite() {
  const server = await startServer();
  const browser = await launchBrowser();
  const open = (options) => openPage(browser, server.url, options);
  return {
    server,
    browser,
    open,
    async run(options, body) {
      const page = await open(options);
      try {
        await body(page);
        assert.deepEqual(await page.violations(), [], "content security policy violations");
        if (options.pageErrors !== "allowed") assert.deepEqual(page.errors, [], "uncaught errors");
      } finally {
        await page.close();
      }
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// The suite of one test file: started before its first test (then setUp, when given) and
// closed after its last. Returns withPage(options, body), the suite's run().
export function useSuite(setUp) {
  let suite;
  before(async () => {
    suite = await startSuite();
    await setUp?.();
  }, HOOK_LIMIT);
  after(async () => {
    await suite?.close();
  }, HOOK_LIMIT);
  return (options, body) => suite.run(options, body);
}

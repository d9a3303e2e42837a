// Account panel: sign-in with retries, registration (one try), sign-out, the shared lock,
// tab switching and the account refresh that follows each of them.

import assert from "node:assert/strict";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";

const withPage = useSuite();

const SIGNED_OUT = { ok: { authenticated: false, profile_name: null, profile_id: null } };
const SIGNED_IN = { ok: { authenticated: true, profile_name: "Alex", profile_id: "b" } };

function signedOutAnswers(extra = {}) {
  return { ...healthyAnswers(), account_status: [SIGNED_OUT], ...extra };
}

async function fill(page, values) {
  for (const [selector, value] of Object.entries(values)) await page.page.fill(selector, value);
}

async function panel(page) {
  return page.page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    return {
      widgetHidden: q("#auth-widget").classList.contains("hidden"),
      summaryHidden: q("#account-summary").classList.contains("hidden"),
      name: q("#account-name").textContent,
      accountMsg: [q("#account-msg").textContent, q("#account-msg").className],
      registerMsg: [q("#register-msg").textContent, q("#register-msg").className],
      fields: ["#username", "#password", "#register-name", "#register-password", "#register-confirm"].map(
        (s) => q(s).value,
      ),
    };
  });
}

test("a refused sign-in is sent three times, then reported once and shown", LIMIT, async () => {
  const refusal = "Drasl отклонил вход. Проверьте имя пользователя и пароль.";
  await withPage({ answers: signedOutAnswers({ login_drasl: [{ fail: refusal }] }) }, async (page) => {
    await fill(page, { "#username": "  Steve ", "#password": "wrong" });
    await page.click("#login-submit");
    assert.equal(await page.text("#login-submit"), "Вхожу…");
    const logins = async () => (await page.calls()).filter((c) => c.command === "login_drasl");
    // Waits of 1000 and 2000 ms (no jitter); the fields are read again on every try.
    await page.advance(999);
    assert.equal((await logins()).length, 1);
    await fill(page, { "#password": "wrong2" });
    await page.advance(1);
    assert.equal((await logins()).length, 2);
    await page.advance(1999);
    assert.equal((await logins()).length, 2);
    await page.advance(1);
    assert.deepEqual(
      (await logins()).map((c) => c.args),
      [
        { username: "  Steve ", password: "wrong" },
        { username: "  Steve ", password: "wrong2" },
        { username: "  Steve ", password: "wrong2" },
      ],
    );
    assert.deepEqual(await page.reports(), [
      { phase: "auth_login", summary: refusal, details: JSON.stringify(refusal), severity: "warning" },
    ]);
    const state = await panel(page);
    assert.deepEqual(state.accountMsg, [refusal, "status-text error"]);
    assert.deepEqual(state.fields.slice(0, 2), ["  Steve ", "wrong2"]);
    assert.equal(await page.text("#login-submit"), "Войти");
    assert.equal(await page.page.evaluate(() => document.querySelector("#login-submit").disabled), false);
  });
});

test("a sign-in that succeeds empties the fields and shows the summary", LIMIT, async () => {
  const answers = signedOutAnswers({ login_drasl: [SIGNED_IN] });
  await withPage({ answers }, async (page) => {
    assert.equal(await page.text("#play span"), "Войдите в аккаунт");
    await fill(page, { "#username": "Alex", "#password": "secret" });
    await page.script("account_status", [SIGNED_IN]);
    await page.click("#login-submit");
    await page.settle();
    const state = await panel(page);
    assert.equal(state.widgetHidden, true);
    assert.equal(state.summaryHidden, false);
    assert.equal(state.name, "Alex");
    assert.deepEqual(state.fields.slice(0, 2), ["", ""]);
    assert.equal(await page.text("#status-text"), "Alex · ГОТОВ К ИГРЕ");
    assert.equal(await page.text("#play span"), "Играть");
    const sent = await page.commands();
    assert.deepEqual(sent.slice(sent.indexOf("login_drasl")), ["login_drasl", "account_status", "flush_error_reports"]);
    assert.deepEqual(await page.reports(), []);
  });
});

test("a failing refresh after a good sign-in counts as a sign-in failure", LIMIT, async () => {
  const answers = signedOutAnswers({ login_drasl: [SIGNED_IN] });
  await withPage({ answers }, async (page) => {
    await fill(page, { "#username": "Alex", "#password": "secret" });
    await page.script("account_status", [{ fail: "Кэш сессии недоступен" }]);
    await page.click("#login-submit");
    await page.advance(1000);
    await page.advance(2000);
    assert.deepEqual((await page.reports()).map((r) => [r.phase, r.severity, r.summary]), [
      ["auth_login", "warning", "Кэш сессии недоступен"],
    ]);
    assert.deepEqual((await panel(page)).accountMsg, ["Кэш сессии недоступен", "status-text error"]);
  });
});

const registrations = [
  {
    name: "a registration that succeeds signs the player in",
    outcome: SIGNED_IN,
    after: SIGNED_IN,
    check: (state) => {
      assert.equal(state.widgetHidden, true);
      assert.equal(state.name, "Alex");
      assert.deepEqual(state.fields.slice(2), ["", "", ""]);
      assert.deepEqual(state.registerMsg, ["Аккаунт создан.", "status-text success"]);
    },
    reports: [],
  },
  {
    // Tried once only: a retry after the account was made could only say the name is taken.
    name: "a refused registration is tried once and its text shown",
    outcome: { fail: "Этот ник уже занят" },
    after: SIGNED_OUT,
    check: (state) => {
      assert.equal(state.widgetHidden, false);
      assert.deepEqual(state.fields.slice(2), ["Alex", "password1", "password1"]);
      assert.deepEqual(state.registerMsg, ["Этот ник уже занят", "status-text error"]);
    },
    reports: [["auth_register", "warning", "Этот ник уже занят"]],
  },
];

for (const row of registrations) {
  test(row.name, LIMIT, async () => {
    await withPage({ answers: signedOutAnswers({ register_drasl: [{ hold: "register" }] }) }, async (page) => {
      await page.click("#register-tab");
      assert.equal(await page.attr("#register-tab", "aria-selected"), "true");
      assert.equal(await page.attr("#login-box", "class"), "panel-body hidden");
      await fill(page, { "#register-name": "Alex", "#register-password": "password1", "#register-confirm": "password1" });
      await page.click("#register-submit");
      assert.equal(await page.text("#register-submit"), "Создаю…");
      // The forms share one lock: sign-in does nothing while a registration runs.
      await page.click("#login-submit");
      await page.click("#register-submit");
      await page.script("account_status", [row.after]);
      await page.release("register", row.outcome);
      await page.settle();
      await page.advance(10_000);
      const calls = await page.calls();
      assert.deepEqual(
        calls.filter((c) => c.command === "register_drasl").map((c) => c.args),
        [{ playerName: "Alex", password: "password1", passwordConfirmation: "password1", inviteCode: "" }],
      );
      assert.ok(!calls.some((c) => c.command === "login_drasl"));
      row.check(await panel(page));
      assert.equal(await page.text("#register-submit"), "Создать и войти");
      assert.deepEqual((await page.reports()).map((r) => [r.phase, r.severity, r.summary]), row.reports);
    });
  });
}

test("switching tabs empties both messages, also while a sign-in runs", LIMIT, async () => {
  const answers = signedOutAnswers({ login_drasl: [{ fail: "нет" }] });
  await withPage({ answers }, async (page) => {
    await page.click("#login-submit");
    await page.advance(1000);
    await page.advance(2000);
    assert.deepEqual((await panel(page)).accountMsg, ["нет", "status-text error"]);
    await page.click("#login-tab");
    assert.deepEqual((await panel(page)).accountMsg, ["", "status-text error"]);
    // Second sign-in: held; the registration button is locked out meanwhile.
    await page.script("login_drasl", [{ hold: "login" }]);
    await page.click("#login-submit");
    await page.click("#register-tab");
    await page.click("#register-submit");
    assert.ok(!(await page.commands()).includes("register_drasl"));
    await page.release("login", { fail: "снова нет" });
    await page.advance(1000);
    await page.release("login", { fail: "снова нет" });
    await page.advance(2000);
    await page.release("login", { fail: "снова нет" });
    await page.settle();
    const state = await panel(page);
    assert.deepEqual(state.accountMsg, ["снова нет", "status-text error"]);
    assert.equal(await page.attr("#login-box", "class"), "panel-body hidden");
  });
});

const signOuts = [
  {
    name: "succeeds",
    outcome: { ok: null },
    status: ["ВЫ ВЫШЛИ ИЗ АККАУНТА", "play-motto"],
    widgetHidden: false,
    label: "Войдите в аккаунт",
    reports: [],
  },
  {
    name: "fails",
    outcome: { fail: "Кэш сессии недоступен" },
    status: ["НЕ УДАЛОСЬ ВЫЙТИ ИЗ АККАУНТА", "play-motto error"],
    widgetHidden: true,
    label: "Играть",
    reports: [["auth_logout", "warning", "Кэш сессии недоступен"]],
  },
];

for (const row of signOuts) {
  test(`a sign-out that ${row.name}`, LIMIT, async () => {
    await withPage({ answers: { ...healthyAnswers(), logout_drasl: [{ hold: "logout" }] } }, async (page) => {
      await page.click("#logout");
      assert.equal(await page.page.evaluate(() => document.querySelector("#logout").disabled), true);
      await page.script("account_status", [SIGNED_OUT]);
      await page.release("logout", row.outcome);
      await page.settle();
      assert.deepEqual([await page.text("#status-text"), await page.attr("#status-text", "class")], row.status);
      const state = await panel(page);
      assert.equal(state.widgetHidden, row.widgetHidden);
      assert.equal(state.summaryHidden, !row.widgetHidden);
      assert.equal(await page.attr("#login-tab", "aria-selected"), "true");
      assert.equal(await page.text("#play span"), row.label);
      assert.equal(await page.page.evaluate(() => document.querySelector("#logout").disabled), false);
      assert.equal((await page.commands()).filter((c) => c === "logout_drasl").length, 1);
      assert.deepEqual((await page.reports()).map((r) => [r.phase, r.severity, r.summary]), row.reports);
    });
  });
}

const nameless = [
  { name: "an empty name", answer: { authenticated: true, profile_name: "", profile_id: "c" } },
  { name: "no name", answer: { authenticated: true, profile_id: "c" } },
];

for (const row of nameless) {
  test(`a signed-in answer with ${row.name} shows the stand-in name in the summary and the status line`, LIMIT, async () => {
    await withPage({ answers: { ...healthyAnswers(), account_status: [{ ok: row.answer }] } }, async (page) => {
      assert.equal(await page.text("#account-name"), "Игрок");
      assert.deepEqual(
        [await page.text("#status-text"), await page.attr("#status-text", "class")],
        ["Игрок · ГОТОВ К ИГРЕ", "play-motto success"],
      );
      assert.equal((await page.commands()).filter((c) => c === "flush_error_reports").length, 1);
    });
  });
}

// The backdrop (sizing by device pixels, day and night) and the dock's layout at the
// window's opening and minimum sizes. Screenshots go to test-results/ for a human eye.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";

const RESULTS = join(dirname(fileURLToPath(import.meta.url)), "test-results");

const withPage = useSuite(() => mkdir(RESULTS, { recursive: true }));

// The commonest colour of one canvas row: stars and other specks cannot sway it.
function skyColour(page, cssY) {
  return page.page.evaluate((y) => {
    const canvas = document.querySelector("#scene");
    const row = canvas.getContext("2d").getImageData(0, Math.round(y * devicePixelRatio), canvas.width, 1).data;
    const counts = new Map();
    for (let i = 0; i < row.length; i += 4) {
      const key = `${row[i]},${row[i + 1]},${row[i + 2]}`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    return [...counts].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
  }, cssY);
}

function near(actual, hex, tolerance = 6) {
  const expected = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
}

test("the backdrop follows the window in device pixels and switches day and night", LIMIT, async () => {
  const options = { viewport: { width: 800, height: 600 }, deviceScaleFactor: 2 };
  await withPage(options, async (page) => {
    const size = () =>
      page.page.evaluate(() => {
        const c = document.querySelector("#scene");
        return [c.width, c.height, c.style.width, c.style.height];
      });
    assert.deepEqual(await size(), [1600, 1200, "800px", "600px"]);
    await page.page.setViewportSize({ width: 901, height: 651 });
    await page.waitFor(async () => (await size())[0] === 1802);
    assert.deepEqual(await size(), [1802, 1302, "901px", "651px"]);

    await page.runFor(50);
    assert.ok(near(await skyColour(page, 1), "#4a90d9"), "day sky");
    assert.equal(await page.text("#theme-toggle"), "☾");

    await page.click("#theme-toggle");
    assert.equal(await page.text("#theme-toggle"), "☀");
    await page.runFor(50);
    assert.ok(near(await skyColour(page, 1), "#0a1520"), "night sky");
    assert.equal(await page.attr("#theme-toggle", "title"), "Переключить день/ночь");
    assert.equal(await page.attr("#theme-toggle", "class"), "theme-toggle");

    await page.click("#theme-toggle");
    assert.equal(await page.text("#theme-toggle"), "☾");
    await page.runFor(50);
    assert.ok(near(await skyColour(page, 1), "#4a90d9"), "day again");
    // The theme is decoration only: it sends nothing.
    const sent = await page.commands();
    assert.equal(sent.length, 8);
  });
});

async function boxes(page) {
  return page.page.evaluate(() => {
    const box = (s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    return {
      dock: box(".launcher-dock"),
      folder: box("#open-folder"),
      play: box("#play"),
      force: box("#force-update"),
      nav: box(".nav-area"),
    };
  });
}

// scrolls: whether the screen can scroll at all, which it may only when the dock is taller
// than the window; the window itself never scrolls.
const layouts = [
  { width: 1180, height: 760, columns: 3, bottomGap: 28, navGap: 16, signedIn: true, scrolls: false },
  { width: 1180, height: 760, columns: 3, bottomGap: 28, navGap: 16, signedIn: false, scrolls: false },
  { width: 761, height: 620, columns: 3, bottomGap: 28, navGap: 16, signedIn: true, scrolls: false },
  { width: 760, height: 620, columns: 1, bottomGap: 16, navGap: 8, signedIn: true, scrolls: false },
  { width: 760, height: 620, columns: 1, bottomGap: 16, navGap: 8, signedIn: false, scrolls: true },
];

for (const row of layouts) {
  const who = row.signedIn ? "signed in" : "signed out";
  test(`dock layout at ${row.width}×${row.height}, ${who}`, LIMIT, async () => {
    const answers = healthyAnswers();
    if (!row.signedIn) answers.account_status = [{ ok: { authenticated: false, profile_name: null, profile_id: null } }];
    await withPage({ answers, viewport: { width: row.width, height: row.height } }, async (page) => {
      await page.runFor(50);
      const b = await boxes(page);
      // A dock taller than the window still opens standing on the same bottom gap.
      assert.equal(Math.round(row.height - b.dock.bottom), row.bottomGap);
      const scrolling = await page.page.evaluate(() => {
        const main = document.querySelector("main");
        return [main.scrollHeight > main.clientHeight, document.scrollingElement.scrollHeight > innerHeight];
      });
      assert.deepEqual(scrolling, [row.scrolls, false], "screen scrolls, window scrolls");
      assert.equal(Math.round(row.width - b.nav.right), row.navGap);
      assert.equal(Math.round(b.nav.top), row.navGap);
      if (row.columns === 3) {
        assert.ok(b.folder.right <= b.play.left && b.play.right <= b.force.left, "play in the middle");
        assert.ok(b.folder.top > b.play.top && b.folder.bottom < b.play.bottom, "utility buttons centred");
      } else {
        assert.ok(b.play.bottom <= b.folder.top && b.folder.bottom <= b.force.top, "play first, one column");
      }
      const name = `dock-${row.width}x${row.height}-${row.signedIn ? "in" : "out"}.png`;
      await page.page.screenshot({ path: join(RESULTS, name) });
    });
  });
}

// Scrolls the control into view as keyboard focus would, then tells whether it lies wholly
// inside the window (give or take the fraction of a pixel that whole-pixel scrolling leaves)
// and whether a pointer at its centre lands on it.
async function bringIntoView(page, id) {
  await page.page.locator(`#${id}`).scrollIntoViewIfNeeded({ timeout: 5000 });
  return page.page.evaluate((i) => {
    const element = document.getElementById(i);
    const r = element.getBoundingClientRect();
    const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
    const inside = r.top > -1 && r.left >= 0 && r.bottom < innerHeight + 1 && r.right <= innerWidth;
    return { inside, hit: element.contains(document.elementFromPoint(x, y)), x, y };
  }, id);
}

const fullyShown = (page, selector) =>
  page.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight;
  }, selector);

// Signed out at the smallest window the dock is taller than the window on either tab; the
// update line and the tab row run out at the top and must still be within reach.
const reachRows = [
  { tab: "login", other: "register-tab", submit: "login_drasl" },
  { tab: "register", other: "login-tab", submit: "register_drasl" },
];

for (const row of reachRows) {
  test(`every control of the signed-out dock can be reached at 760×620, ${row.tab} tab`, LIMIT, async () => {
    const answers = {
      ...healthyAnswers(),
      account_status: [{ ok: { authenticated: false, profile_name: null, profile_id: null } }],
      open_game_folder: [{ ok: null }],
      install_update: [{ hold: "install" }],
      login_drasl: [{ hold: "login" }],
      register_drasl: [{ hold: "register" }],
    };
    await withPage({ answers, viewport: { width: 760, height: 620 } }, async (page) => {
      await page.runFor(50);
      if (row.tab === "register") await page.page.locator("#register-tab").click({ timeout: 5000 });
      const before = (await page.commands()).length;
      const controls = await page.page.evaluate(() =>
        [...document.querySelectorAll(".launcher-dock :is(button, input, select)")]
          .filter((element) => element.checkVisibility())
          .map((element) => ({ id: element.id, kind: element.localName, disabled: element.disabled })),
      );
      assert.ok(controls.length >= 8, JSON.stringify(controls));
      // In document order, so the forced update, which holds the dock busy, comes last.
      for (const control of controls.filter((c) => c.id !== row.other)) {
        const seen = await bringIntoView(page, control.id);
        assert.deepEqual([seen.inside, seen.hit], [true, true], `${control.id} in view and on top`);
        if (control.disabled || control.kind === "select") continue;
        await page.page.mouse.click(seen.x, seen.y);
        if (control.kind === "input") {
          assert.equal(await page.page.evaluate(() => document.activeElement.id), control.id);
        }
      }
      assert.deepEqual((await page.commands()).slice(before), [row.submit, "open_game_folder", "install_update"]);

      // The wheel over the dock, as a player would: back up to the update line and the tabs.
      assert.equal(await fullyShown(page, "#update-state"), false, "the forced update scrolled down");
      await page.page.mouse.move(380, 300);
      // Scrolling may be animated, and a busy machine stretches it or drops a wheel event:
      // the player turns the wheel again until the top shows.
      await page.waitFor(async () => {
        if (await fullyShown(page, "#update-state")) return true;
        await page.page.mouse.wheel(0, -2000);
        return false;
      }, 15_000);
      assert.ok(await fullyShown(page, ".panel-tabs"));
      const tab = await bringIntoView(page, row.other);
      await page.page.mouse.click(tab.x, tab.y);
      assert.equal(await page.attr(`#${row.other}`, "aria-selected"), "true");
    });
  });
}

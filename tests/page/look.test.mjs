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

const layouts = [
  { width: 1180, height: 760, columns: 3, bottomGap: 28, navGap: 16, signedIn: true },
  { width: 761, height: 620, columns: 3, bottomGap: 28, navGap: 16, signedIn: true },
  { width: 760, height: 620, columns: 1, bottomGap: 16, navGap: 8, signedIn: true },
  { width: 760, height: 620, columns: 1, bottomGap: 16, navGap: 8, signedIn: false },
];

for (const row of layouts) {
  const who = row.signedIn ? "signed in" : "signed out";
  test(`dock layout at ${row.width}×${row.height}, ${who}`, LIMIT, async () => {
    const answers = healthyAnswers();
    if (!row.signedIn) answers.account_status = [{ ok: { authenticated: false, profile_name: null, profile_id: null } }];
    await withPage({ answers, viewport: { width: row.width, height: row.height } }, async (page) => {
      await page.runFor(50);
      const b = await boxes(page);
      assert.equal(Math.round(row.height - b.dock.bottom), row.bottomGap);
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

// The workshop's layout at the window's opening size, its minimum size and a narrow phone
// width. Screenshots go to test-results/ for a human eye.

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { LIMIT, healthyAnswers, useSuite } from "./harness.mjs";

const RESULTS = join(dirname(fileURLToPath(import.meta.url)), "test-results");

const withPage = useSuite(() => mkdir(RESULTS, { recursive: true }));

const SKIN_STATUS = { ready: true, requiresRelogin: false, profileName: "Steve", skinModel: "classic", skinDataUrl: null, hasCustomSkin: false };

function layout(page) {
  return page.page.evaluate(() => {
    const box = (s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom };
    };
    const area = document.querySelector(".skin-layout");
    return {
      workshop: box("#skin-workshop"),
      frame: box(".canvas-frame"),
      preview: box("#skin-preview"),
      library: box(".skin-library"),
      panel: box(".skin-editor-panel"),
      card: box(".preset-card"),
      cardsScroll: document.querySelector(".preset-list").scrollWidth > document.querySelector(".preset-list").clientWidth,
      areaScrolls: area.scrollHeight > area.clientHeight,
      pageScrolls: document.documentElement.scrollHeight > innerHeight,
    };
  });
}

// The preview box: its drawing size and 2 px borders, or the 110 × 220 box of narrow windows.
const rows = [
  { width: 1180, height: 760, workshopHeight: 672, bottomGap: 28, preview: [180, 356], side: true },
  { width: 760, height: 620, workshopHeight: 556, bottomGap: 16, preview: [110, 220], side: true },
  { width: 540, height: 700, workshopHeight: 684, bottomGap: 8, preview: [110, 220], side: false },
];

for (const row of rows) {
  test(`workshop layout at ${row.width}×${row.height}`, LIMIT, async () => {
    const answers = { ...healthyAnswers(), skin_status: [{ ok: SKIN_STATUS }] };
    await withPage({ answers, hash: "#skins", viewport: { width: row.width, height: row.height } }, async (page) => {
      await page.runFor(50);
      const l = await layout(page);
      assert.equal(Math.round(l.workshop.height), row.workshopHeight);
      assert.equal(Math.round(row.height - l.workshop.bottom), row.bottomGap);
      assert.equal(Math.round(l.frame.width), Math.round(l.frame.height), "the editor frame is square");
      assert.ok(l.frame.width <= 512);
      assert.deepEqual([l.preview.width, l.preview.height].map(Math.round), row.preview);
      assert.equal(l.pageScrolls, false);
      if (row.side) {
        assert.ok(l.library.left < l.panel.left && Math.abs(l.library.top - l.panel.top) < 1, "library beside the editor");
      } else {
        assert.ok(l.library.bottom <= l.panel.top + 1, "library above the editor");
        assert.ok(l.cardsScroll, "the preset cards scroll sideways");
        assert.ok(l.card.width >= 76);
        assert.ok(l.panel.height >= 760);
        assert.ok(l.areaScrolls, "the work area scrolls");
      }
      await page.page.screenshot({ path: join(RESULTS, `workshop-${row.width}x${row.height}.png`) });
    });
  });
}

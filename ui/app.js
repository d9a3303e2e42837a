"use strict";
// Launcher page script. Sections, in the order they run at start:
//   bridge, failure reports and retry; ambient backdrop; launcher dock; account panel;
//   skin workshop; the start-up refresh (the last statement).

// ---------------------------------------------------------------------------------------
// Bridge, failure reports and retry.

const $ = (selector) => document.querySelector(selector);

// Read once: a bridge that appears later is never used, so the page stays in one mode.
const invoke = window.kelvara?.invoke;

// Some values have no plain text form (an object without a prototype); a report must
// still go out, so fall back to the object tag rather than throw.
function plainText(value) {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function errorDetails(value) {
  if (value instanceof Error) {
    return `${value.name}: ${value.message}\n${value.stack ?? ""}`;
  }
  try {
    // undefined, functions and symbols have no JSON form: JSON.stringify gives undefined.
    const json = JSON.stringify(value);
    if (typeof json === "string") return json;
  } catch {
    // Cyclic objects and BigInt land here.
  }
  return plainText(value);
}

// Sends one report and returns at once; a report is never awaited, retried or reported.
function reportFailure(phase, failure, severity = "error") {
  if (!invoke) return;
  try {
    const summary = failure instanceof Error ? plainText(failure.message) : plainText(failure);
    const details = errorDetails(failure);
    Promise.resolve(invoke("record_launcher_error", { phase, summary, details, severity })).catch(
      () => {},
    );
  } catch {
    // The bridge refused the call outright; there is nowhere left to report that.
  }
}

window.addEventListener("error", (event) => {
  const failure = event.error || `${event.message} @ ${event.filename}:${event.lineno}`;
  reportFailure("webview", failure, "error");
});

window.addEventListener("unhandledrejection", (event) => {
  reportFailure("webview_promise", event.reason || "Необработанная ошибка Promise", "error");
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every failure is tried again alike; the jitter keeps repeated calls from lining up.
async function withRetry(attempt, max = 3, base = 1000) {
  let failure;
  for (let i = 1; i <= max; i += 1) {
    try {
      return await attempt();
    } catch (error) {
      failure = error;
    }
    if (i < max) await sleep(base * 2 ** (i - 1) + Math.random() * 500);
  }
  throw failure;
}

function subscribe(eventName, handler) {
  if (!invoke) return;
  const listen = window.kelvara?.listen;
  if (typeof listen !== "function") return;
  try {
    Promise.resolve(listen(eventName, handler)).catch(() => {});
  } catch {
    // Without the subscription installations simply run without progress texts.
  }
}

// ---------------------------------------------------------------------------------------
// Ambient backdrop: a pixel landscape drawn from the scene time alone.
//
// An idle launcher sits beside the running game, so the backdrop must not keep a core busy:
// frames are paced, nothing is painted while the page is hidden, and each frame copies to the
// window only the bands where something moves (what a frame costs grows with the area the web
// view repaints). A frame is composed in an off-screen buffer and copied, because the web view
// repaints the whole canvas for any draw that covers it, even under a clip.

let dayMode = true;
let animTime = 0;
let scale = 1;

// The fastest elements (clouds, fireflies) move 15 CSS pixels a second and blocks snap to
// whole pixels. Frames stand on a fixed grid of scene times, three a second from the page's
// time origin, so every frame moves them exactly five pixels, however late its timer fires.
// Each frame repaints much of the window (nearly all of it by night), so the rate sets what an
// idle launcher costs.
const SCENE_FRAMES_PER_SECOND = 3;

// The grid frame that holds the page time `now` (milliseconds since the time origin).
const sceneFrameAt = (now) => Math.floor((now * SCENE_FRAMES_PER_SECOND) / 1000);

const PALETTES = {
  day: {
    sky: ["#4a90d9", "#7caee0", "#8ab4e6"],
    stars: null,
    orbOuter: "#fef0c0",
    orbInner: "#ffeb80",
    clouds: "rgba(255,255,255,0.5)",
    backRange: "#3d5e3d",
    frontRange: "#4f7045",
    trees: ["#3d2314", "#2d5a1e", "#3d7a2e"],
    water: ["#3d7ab4", "#28548a"],
    ripples: "rgba(80,150,210,0.12)",
    reflection: "rgba(254,240,192,0.07)",
    reeds: "#1a2515",
    fog: [
      [0, "rgba(180,200,220,0.15)"],
      [0.4, "rgba(140,180,210,0.05)"],
      [1, "rgba(30,50,70,0)"],
    ],
    fireflies: null,
  },
  night: {
    sky: ["#0a1520", "#152840", "#254560"],
    stars: "#fff",
    orbOuter: "#d8e8f0",
    orbInner: "#0a1520",
    clouds: "rgba(40,50,65,0.25)",
    backRange: "#1a2535",
    frontRange: "#222d38",
    trees: null,
    water: ["#1a3550", "#0a1520"],
    ripples: "rgba(80,150,210,0.10)",
    reflection: "rgba(216,232,240,0.07)",
    reeds: "#0f1a25",
    fog: [
      [0, "rgba(10,21,32,0.5)"],
      [0.5, "rgba(21,37,53,0.3)"],
      [1, "rgba(21,37,53,0)"],
    ],
    fireflies: "#6caed4",
  },
};

const themeToggle = $("#theme-toggle");
themeToggle.addEventListener("click", () => {
  dayMode = !dayMode;
  themeToggle.textContent = dayMode ? "☾" : "☀";
  // The new palette shows at once, not after the pacing wait.
  paintFrame();
});

const sceneCanvas = $("#scene");
// The frame is composed here, then copied to #scene band by band.
const sceneBuffer = document.createElement("canvas");
// The theme #scene was last painted in; null when it must be painted whole (start, sizing).
let paintedDayMode = null;

function resizeCanvas() {
  const ratio = window.devicePixelRatio || 1;
  sceneCanvas.style.width = `${window.innerWidth}px`;
  sceneCanvas.style.height = `${window.innerHeight}px`;
  sceneCanvas.width = Math.round(window.innerWidth * ratio);
  sceneCanvas.height = Math.round(window.innerHeight * ratio);
  scale = ratio;
  // Setting the size clears the canvas, even to the same size.
  paintedDayMode = null;
}

// Blocks snap to whole CSS pixels so the landscape keeps its hard pixel edges.
function px(ctx, x, y, width, height, color) {
  ctx.fillStyle = color;
  ctx.fillRect(Math.floor(x), Math.floor(y), Math.ceil(width), Math.ceil(height));
}

function disc(ctx, x, y, radius, color) {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fill();
}

function verticalGradient(ctx, top, bottom, stops) {
  const gradient = ctx.createLinearGradient(0, top, 0, bottom);
  for (const [offset, color] of stops) gradient.addColorStop(offset, color);
  return gradient;
}

function mountainRange(ctx, w, h, step, color, heightAt) {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.moveTo(0, 0.52 * h);
  for (let x = 0; x <= w; x += step) ctx.lineTo(x, 0.52 * h - heightAt(x));
  ctx.lineTo(w, 0.52 * h);
  ctx.closePath();
  ctx.fill();
}

// The device-pixel rectangles [x, y, width, height] outside which the picture is the same at
// every scene time: a full-width band for each kind of moving element (over every place it can
// reach, whatever the time), and a box around each cluster of reeds. Two device pixels of
// margin cover anti-aliased edges and the rounding of the snapped blocks.
function movingRects(w, h, day, width, height) {
  const rows = [
    [0.25 * h - 6, 0.25 * h + 14 * 7 + 12], // clouds
    [0.62 * h - 4, 0.62 * h + 0.018 * h * 17 + 4], // ripples
    [0.645 * h - 2, 0.645 * h + 7 * 9 + 2], // orb reflection
  ];
  if (!day) {
    rows.push([0, 0.38 * h + 2]); // stars
    rows.push([0.48 * h - 25, 0.48 * h + 25 + 8 * 7 + 2]); // fireflies
  }
  const box = (left, top, right, bottom) => {
    const x = Math.max(0, Math.floor(left * scale) - 2);
    const y = Math.max(0, Math.floor(top * scale) - 2);
    const x2 = Math.min(width, Math.ceil(right * scale) + 2);
    const y2 = Math.min(height, Math.ceil(bottom * scale) + 2);
    return x2 > x && y2 > y ? [x, y, x2 - x, y2 - y] : null;
  };
  rows.sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const [top, bottom] of rows) {
    const last = merged[merged.length - 1];
    if (last && top <= last[1]) last[1] = Math.max(last[1], bottom);
    else merged.push([top, bottom]);
  }
  const rects = merged.map(([top, bottom]) => box(0, top, w, bottom));
  // Reeds: feet within 8 of 0.565h, at most 35 tall, with a head of 6 above.
  const reedTop = 0.565 * h - 8 - 35 - 6;
  const reedBottom = 0.565 * h + 8;
  rects.push(box(15, reedTop, 16 + 8 * 11 + 3, reedBottom));
  rects.push(box(w - 16 - 8 * 11 - 1, reedTop, w - 16 + 3, reedBottom));
  return rects.filter((rect) => rect !== null);
}

// Paints the frame of the current scene time: composes it whole in the buffer and copies to
// #scene only the rectangles that can have changed since the last frame.
function drawScene() {
  if (sceneCanvas.width === 0) resizeCanvas();
  const target = sceneCanvas.getContext("2d");
  const { width, height } = sceneCanvas;
  if (!target || width === 0 || height === 0) return;
  if (sceneBuffer.width !== width || sceneBuffer.height !== height) {
    sceneBuffer.width = width;
    sceneBuffer.height = height;
    paintedDayMode = null;
  }
  const ctx = sceneBuffer.getContext("2d");
  if (!ctx) return;
  const w = width / scale;
  const h = height / scale;
  const whole = paintedDayMode !== dayMode;
  const rects = whole ? [[0, 0, width, height]] : movingRects(w, h, dayMode, width, height);

  // The whole frame is composed, not only the rectangles: under a clip, anti-aliased edges
  // come out with other rounding than the unclipped picture.
  paintScene(ctx, w, h);

  target.setTransform(1, 0, 0, 1, 0, 0);
  target.imageSmoothingEnabled = false;
  for (const [x, y, rw, rh] of rects) target.drawImage(sceneBuffer, x, y, rw, rh, x, y, rw, rh);
  paintedDayMode = dayMode;
}

// The whole picture at the scene time, in CSS pixels; every pixel is painted (the sky is
// opaque), so nothing of the frame before shows through.
function paintScene(ctx, w, h) {
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  const t = animTime;
  const p = dayMode ? PALETTES.day : PALETTES.night;

  ctx.fillStyle = verticalGradient(ctx, 0, 0.55 * h, [
    [0, p.sky[0]],
    [0.5, p.sky[1]],
    [1, p.sky[2]],
  ]);
  ctx.fillRect(0, 0, w, h);

  if (p.stars) {
    for (let i = 0; i < 70; i += 1) {
      ctx.globalAlpha = 0.55 * (0.3 + 0.7 * Math.abs(Math.sin(0.5 * t + 1.7 * i)));
      const size = i % 2 === 0 ? 1 : 2;
      px(ctx, (137 * i + 2 * t) % w, (97 * i) % (0.38 * h), size, size, p.stars);
    }
    ctx.globalAlpha = 1;
  }

  const orbX = 0.78 * w;
  const orbY = 0.13 * h;
  disc(ctx, orbX, orbY, 22, p.orbOuter);
  if (dayMode) disc(ctx, orbX, orbY, 22 * 0.75, p.orbInner);
  else disc(ctx, orbX + 7, orbY - 3, 22 * 0.78, p.orbInner);

  for (let c = 0; c < 8; c += 1) {
    const x = ((190 * c + 15 * t) % (w + 300)) - 150;
    const y = 0.25 * h + 14 * c;
    px(ctx, x, y, 60, 12, p.clouds);
    px(ctx, x + 12, y - 6, 40, 12, p.clouds);
    px(ctx, x + 28, y - 2, 32, 8, p.clouds);
  }

  mountainRange(
    ctx, w, h, 40, p.backRange,
    (x) => 70 + 50 * Math.sin(0.007 * x + 1.2) + 30 * Math.cos(0.013 * x + 0.5),
  );
  mountainRange(
    ctx, w, h, 35, p.frontRange,
    (x) => 40 + 30 * Math.sin(0.01 * x + 2.1) + 18 * Math.cos(0.018 * x + 0.8),
  );

  if (p.trees) {
    const [trunk, lowerCrown, upperCrown] = p.trees;
    for (let i = 0; i < 30; i += 1) {
      const x = 50 * i + 10;
      const y = 0.52 * h - 25;
      px(ctx, x, y, 4, 14, trunk);
      px(ctx, x - 6, y - 10, 16, 12, lowerCrown);
      px(ctx, x - 4, y - 16, 12, 8, upperCrown);
    }
  }

  ctx.fillStyle = verticalGradient(ctx, 0.52 * h, h, [
    [0, p.water[0]],
    [1, p.water[1]],
  ]);
  ctx.fillRect(0, 0.52 * h, w, h - 0.52 * h);

  ctx.strokeStyle = p.ripples;
  ctx.lineWidth = 1;
  for (let i = 0; i < 18; i += 1) {
    const base = 0.62 * h + 0.018 * h * i;
    ctx.beginPath();
    ctx.moveTo(0, base);
    for (let x = 0; x <= w; x += 20) {
      ctx.lineTo(x, base + 3 * Math.sin(0.02 * x + 0.4 * t + 0.5 * i));
    }
    ctx.stroke();
  }

  ctx.strokeStyle = p.reflection;
  ctx.lineWidth = 2;
  for (let i = 0; i < 10; i += 1) {
    const y = 0.645 * h + 7 * i;
    const half = 2 + 2 * i;
    const centre = orbX + (3 + i) * Math.sin(0.5 * t + 0.6 * i);
    ctx.beginPath();
    ctx.moveTo(centre - half, y);
    ctx.lineTo(centre + half, y);
    ctx.stroke();
  }

  for (let i = 0; i < 12; i += 1) {
    const foot = 0.565 * h + 8 * Math.sin(1.3 * i);
    const height = 30 + 5 * Math.sin(0.9 * i + 0.2 * t);
    for (const x of [16 + 8 * i, w - 16 - 8 * i]) {
      px(ctx, x, foot - height, 2, height, p.reeds);
      px(ctx, x - 1, foot - height - 6, 4, 6, p.reeds);
    }
  }

  ctx.fillStyle = verticalGradient(ctx, 0.5 * h, 0.62 * h, p.fog);
  ctx.fillRect(0, 0.5 * h, w, 0.12 * h);

  if (p.fireflies) {
    for (let i = 0; i < 8; i += 1) {
      ctx.globalAlpha = 0.3 + 0.4 * Math.abs(Math.sin(0.8 * t + 1.5 * i));
      const y = 0.48 * h + 25 * Math.sin(0.6 * t + 2.1 * i) + 8 * i;
      px(ctx, (173 * i + 15 * t) % w, y, 2, 2, p.fireflies);
    }
    ctx.globalAlpha = 1;
  }
}

// The grid frame on #scene; null before the first.
let shownFrame = null;

// Positions come from the frame's grid time, never a frame count, so held-back frames put
// every element straight where the current time has it. Paints the grid frame of now, unless
// #scene shows it already; a hidden page paints nothing.
function paintFrame() {
  if (document.hidden) return;
  const frame = sceneFrameAt(performance.now());
  if (frame === shownFrame && paintedDayMode === dayMode) return;
  animTime = frame / SCENE_FRAMES_PER_SECOND;
  drawScene();
  shownFrame = frame;
}

// At most one frame waits at a time, aimed at the next grid time: a late frame shifts none of
// the later ones, and one that fires early paints nothing and waits again. The page checks its
// own visibility, so a hidden page waits for no frame however the web view throttles timers.
let frameTimer = null;

function queueFrame() {
  if (frameTimer !== null || document.hidden) return;
  const now = performance.now();
  const next = ((sceneFrameAt(now) + 1) * 1000) / SCENE_FRAMES_PER_SECOND;
  frameTimer = setTimeout(() => {
    frameTimer = null;
    paintFrame();
    queueFrame();
  }, Math.ceil(next - now));
}

// A hidden page paints nothing, so the composing buffer (a whole window of pixels) is given
// back while it is hidden; the first frame after it shows again makes a new one and copies it
// whole.
document.addEventListener("visibilitychange", () => {
  if (document.hidden) {
    sceneBuffer.width = 0;
    sceneBuffer.height = 0;
  } else {
    paintFrame();
    queueFrame();
  }
});
// Sizing clears #scene, so it is painted again in the same rendering update.
window.addEventListener("resize", () => {
  resizeCanvas();
  paintFrame();
});
resizeCanvas();
paintFrame();
queueFrame();

// ---------------------------------------------------------------------------------------
// Launcher dock: build readiness, play, forced installation, folder and launcher update.

const launcherState = {
  profileReady: false,
  authenticated: false,
  thornvaleReady: false,
  thornvaleModCount: 0,
  selectedBuild: "main",
  busy: false,
};

const playButton = $("#play");
const forceUpdateButton = $("#force-update");
const openFolderButton = $("#open-folder");
const launcherUpdateButton = $("#launcher-update");
const buildSelect = $("#build-select");
const statusLine = $("#status-text");
const updateStateLine = $("#update-state");
const updateStatusText = $("#update-status");
const buildMeta = $("#build-meta");
const launcherVersionText = $("#launcher-ver");

function setPlayLabel(text) {
  playButton.querySelector("span").textContent = text;
}

function selectedBuildReady() {
  return launcherState.selectedBuild === "main"
    ? launcherState.profileReady
    : launcherState.thornvaleReady;
}

function selectedBuildName() {
  return launcherState.selectedBuild === "main" ? "MINECRAFT 26.2" : "THORNVALE 11.0";
}

function updateBuildMeta() {
  const ready = selectedBuildReady();
  if (launcherState.selectedBuild === "main") {
    buildMeta.textContent = ready
      ? "Основная сборка · Minecraft 26.2 · готова к запуску"
      : "Основная сборка · Minecraft 26.2 · требуется установка";
  } else {
    buildMeta.textContent = ready
      ? `Forge 1.20.1 · ${launcherState.thornvaleModCount} модов · без Prism`
      : "Thornvale 11.0 · требуется загрузка с сервера";
  }
}

function setMainStatus(text, kind = "") {
  statusLine.textContent = text;
  statusLine.className = kind ? `play-motto ${kind}` : "play-motto";
}

function setUpdateState(state, text) {
  updateStateLine.dataset.state = state;
  updateStatusText.textContent = text;
}

function syncControls() {
  const ready = selectedBuildReady();
  const { busy, authenticated } = launcherState;
  playButton.disabled = busy || !ready || !authenticated;
  forceUpdateButton.disabled = busy;
  openFolderButton.disabled = busy;
  buildSelect.disabled = busy;
  if (!ready) setPlayLabel("Установите сборку");
  else if (!authenticated) setPlayLabel("Войдите в аккаунт");
  else if (!busy) setPlayLabel("Играть");
  updateBuildMeta();
}

function showPreviewState() {
  launcherState.profileReady = true;
  launcherState.authenticated = true;
  $("#account-name").textContent = "Player";
  $("#account-summary").classList.remove("hidden");
  $("#auth-widget").classList.add("hidden");
  launcherState.thornvaleReady = true;
  launcherState.thornvaleModCount = 267;
  launcherVersionText.textContent = "Лаунчер v0.2.6";
  setUpdateState("ready", "Установлена актуальная версия");
  setMainStatus("СБОРКА ГОТОВА");
  syncControls();
}

// Reads the native state in a fixed order; never rejects, so callers need not catch.
async function refresh() {
  if (!invoke) {
    showPreviewState();
    return;
  }
  try {
    const status = await withRetry(() => invoke("launcher_status"));
    launcherState.profileReady = status.profile_ready === true;
    setMainStatus(launcherState.profileReady ? "СБОРКА ГОТОВА" : "СБОРКА НЕ УСТАНОВЛЕНА");
    await refreshAccount();
    const version = await withRetry(() => invoke("launcher_version"));
    launcherVersionText.textContent = `Лаунчер v${version}`;
    syncControls();
  } catch (failure) {
    reportFailure("startup", failure, "error");
    launcherState.profileReady = false;
    setMainStatus("ОШИБКА ДИАГНОСТИКИ", "error");
    setUpdateState("error", "Не удалось проверить состояние сборки");
    setPlayLabel("Недоступно");
    syncControls();
    return;
  }
  await checkUpdates();
  await checkLauncherUpdates();
  await refreshThornvale();
}

async function refreshThornvale() {
  try {
    const status = await invoke("thornvale_status");
    launcherState.thornvaleReady = status.ready === true;
    launcherState.thornvaleModCount = status.mod_count;
    await invoke("check_thornvale_update");
  } catch (failure) {
    launcherState.thornvaleReady = false;
    launcherState.thornvaleModCount = 0;
    reportFailure("thornvale_status", failure, "warning");
  }
  syncControls();
}

// Always about the main build, whichever build is chosen.
async function checkUpdates() {
  setUpdateState("checking", "Проверяю обновления…");
  try {
    const check = await withRetry(() => invoke("check_update"), 2, 1200);
    if (check.update_available === true) {
      setUpdateState("available", `Доступно обновление: ${check.latest_version}`);
    } else if (check.current_version) {
      setUpdateState("ready", `Установлена актуальная версия ${check.current_version}`);
    } else {
      setUpdateState("available", `Доступна установка ${check.latest_version}`);
    }
  } catch (failure) {
    reportFailure("game_update_check", failure, "warning");
    setUpdateState("error", "Проверка обновлений недоступна");
  }
}

async function checkLauncherUpdates() {
  try {
    const check = await withRetry(() => invoke("check_launcher_update"), 2, 1200);
    const available = check.update_available === true;
    launcherUpdateButton.classList.toggle("hidden", !available);
    if (available) {
      setUpdateState("available", `Новый лаунчер ${check.latest_version} готов к установке`);
    }
  } catch (failure) {
    launcherUpdateButton.classList.add("hidden");
    reportFailure("launcher_update_check", failure, "warning");
  }
}

buildSelect.addEventListener("change", () => {
  launcherState.selectedBuild = buildSelect.value === "thornvale" ? "thornvale" : "main";
  const name = selectedBuildName();
  if (selectedBuildReady()) setMainStatus(`${name} · СБОРКА ГОТОВА`, "success");
  else setMainStatus(`${name} · СБОРКА НЕ УСТАНОВЛЕНА`);
  syncControls();
});

playButton.addEventListener("click", async () => {
  if (!invoke) return;
  const main = launcherState.selectedBuild === "main";
  const name = selectedBuildName();
  const command = main ? "launch_game" : "launch_thornvale";
  launcherState.busy = true;
  syncControls();
  setPlayLabel("Запускаю");
  setMainStatus(`ЗАПУСКАЮ ${name}…`);
  try {
    const pid = await withRetry(() => invoke(command));
    setMainStatus(`${name} ЗАПУЩЕН · PID ${pid}`, "success");
  } catch (failure) {
    reportFailure("game_launch", failure, "error");
    setMainStatus(`ОШИБКА ЗАПУСКА ${name}`, "error");
  }
  launcherState.busy = false;
  syncControls();
});

// Sent once: a retry after a late activation failure would download everything again.
forceUpdateButton.addEventListener("click", async () => {
  if (!invoke) return;
  const main = launcherState.selectedBuild === "main";
  const name = selectedBuildName();
  const command = main ? "install_update" : "install_thornvale_update";
  launcherState.busy = true;
  forceUpdateButton.textContent = "Проверяю…";
  setUpdateState("checking", `Проверяю файлы и обновление ${name}…`);
  setMainStatus(`ПРОВЕРЯЮ ${name}`);
  syncControls();
  try {
    const result = await invoke(command);
    setUpdateState("ready", `Установлена версия ${result.version}`);
    setMainStatus(`${name} ПРОВЕРЕНА · ГОТОВО`, "success");
  } catch (failure) {
    reportFailure("game_update_install", failure, "error");
    const message = plainText(failure).replace(/\s+/g, " ").slice(0, 150);
    setUpdateState("error", `${name}: ${message}`);
    setMainStatus(`ОБНОВЛЕНИЕ ${name} ОСТАНОВЛЕНО`, "error");
  }
  launcherState.busy = false;
  forceUpdateButton.textContent = "Обновить принудительно";
  await refresh();
});

openFolderButton.addEventListener("click", async () => {
  if (!invoke || launcherState.busy) return;
  openFolderButton.disabled = true;
  try {
    await invoke("open_game_folder");
    setMainStatus("ПАПКА С ИГРОЙ ОТКРЫТА", "success");
  } catch (failure) {
    reportFailure("open_game_folder", failure, "warning");
    setMainStatus("НЕ УДАЛОСЬ ОТКРЫТЬ ПАПКУ", "error");
  }
  openFolderButton.disabled = false;
});

// On success the launcher restarts, so the dock stays busy until the page goes away.
launcherUpdateButton.addEventListener("click", async () => {
  if (!invoke || launcherState.busy) return;
  launcherState.busy = true;
  launcherUpdateButton.disabled = true;
  launcherUpdateButton.textContent = "Устанавливаю…";
  setUpdateState("checking", "Скачиваю подписанное обновление лаунчера…");
  syncControls();
  try {
    await invoke("install_launcher_update");
  } catch (failure) {
    reportFailure("launcher_update_install", failure, "error");
    setUpdateState("error", "Не удалось обновить лаунчер");
    launcherUpdateButton.disabled = false;
    launcherUpdateButton.textContent = "Повторить обновление";
    launcherState.busy = false;
    syncControls();
  }
});

// Each event is one artifact file, so the percentage starts again for every file.
function onDownloadProgress(event) {
  const progress = event?.payload;
  if (!progress || !progress.downloaded || !progress.total) return;
  const percent = Math.min(100, Math.floor((progress.downloaded * 100) / progress.total));
  const label = progress.channel === "thornvale" ? "Thornvale" : "Основная сборка";
  setUpdateState("checking", `${label}: скачано ${percent}%`);
}

subscribe("download-progress", onDownloadProgress);

// ---------------------------------------------------------------------------------------
// Account panel: sign-in, registration, sign-out and the account refresh.

// One sign-in or registration at a time; the two forms share the lock.
let authLocked = false;

const loginTab = $("#login-tab");
const registerTab = $("#register-tab");
const loginBox = $("#login-box");
const registerBox = $("#register-box");
const usernameField = $("#username");
const passwordField = $("#password");
const loginSubmit = $("#login-submit");
const accountMessage = $("#account-msg");
const registerNameField = $("#register-name");
const registerPasswordField = $("#register-password");
const registerConfirmField = $("#register-confirm");
const registerSubmit = $("#register-submit");
const registerMessage = $("#register-msg");
const authWidget = $("#auth-widget");
const accountSummary = $("#account-summary");
const accountName = $("#account-name");
const logoutButton = $("#logout");

function showAuthTab(mode) {
  const login = mode === "login";
  loginTab.setAttribute("aria-selected", login ? "true" : "false");
  registerTab.setAttribute("aria-selected", login ? "false" : "true");
  loginBox.classList.toggle("hidden", !login);
  registerBox.classList.toggle("hidden", login);
  accountMessage.textContent = "";
  registerMessage.textContent = "";
}

// Rejects with the last failure when account_status fails after its tries.
async function refreshAccount() {
  const status = await withRetry(() => invoke("account_status"));
  const signedIn = status.authenticated === true;
  launcherState.authenticated = signedIn;
  authWidget.classList.toggle("hidden", signedIn);
  accountSummary.classList.toggle("hidden", !signedIn);
  if (!signedIn) {
    accountName.textContent = "";
    showAuthTab("login");
    syncControls();
    return;
  }
  // One stand-in for a missing or empty name, so the status line never starts with a blank.
  const name = status.profile_name || "Игрок";
  accountName.textContent = name;
  setMainStatus(`${name} · ГОТОВ К ИГРЕ`, "success");
  try {
    Promise.resolve(invoke("flush_error_reports")).catch(() => {});
  } catch {
    // Delivery is retried by the next refresh that finds a player; nothing to show here.
  }
  syncControls();
}

function showFormFailure(message, failure) {
  message.textContent = plainText(failure);
  message.className = "status-text error";
}

loginTab.addEventListener("click", () => showAuthTab("login"));
registerTab.addEventListener("click", () => showAuthTab("register"));

loginSubmit.addEventListener("click", async () => {
  if (!invoke || authLocked) return;
  authLocked = true;
  loginSubmit.disabled = true;
  loginSubmit.textContent = "Вхожу…";
  try {
    // The fields are read on every try, so a corrected password counts at once.
    await withRetry(() =>
      invoke("login_drasl", { username: usernameField.value, password: passwordField.value }),
    );
    usernameField.value = "";
    passwordField.value = "";
    await refreshAccount();
  } catch (failure) {
    reportFailure("auth_login", failure, "warning");
    showFormFailure(accountMessage, failure);
  }
  loginSubmit.disabled = false;
  loginSubmit.textContent = "Войти";
  authLocked = false;
});

// Sent once: when an account was created but the answer was lost, a second try could only
// be refused as a taken name, hiding the real outcome from the player.
registerSubmit.addEventListener("click", async () => {
  if (!invoke || authLocked) return;
  authLocked = true;
  registerSubmit.disabled = true;
  registerSubmit.textContent = "Создаю…";
  registerMessage.className = "status-text";
  registerMessage.textContent = "";
  try {
    await invoke("register_drasl", {
      playerName: registerNameField.value,
      password: registerPasswordField.value,
      passwordConfirmation: registerConfirmField.value,
      inviteCode: "",
    });
    registerNameField.value = "";
    registerPasswordField.value = "";
    registerConfirmField.value = "";
    registerMessage.textContent = "Аккаунт создан.";
    registerMessage.className = "status-text success";
    await refreshAccount();
  } catch (failure) {
    reportFailure("auth_register", failure, "warning");
    showFormFailure(registerMessage, failure);
  }
  registerSubmit.disabled = false;
  registerSubmit.textContent = "Создать и войти";
  authLocked = false;
});

logoutButton.addEventListener("click", async () => {
  if (!invoke || launcherState.busy) return;
  logoutButton.disabled = true;
  try {
    await invoke("logout_drasl");
    launcherState.authenticated = false;
    setMainStatus("ВЫ ВЫШЛИ ИЗ АККАУНТА");
    await refreshAccount();
  } catch (failure) {
    reportFailure("auth_logout", failure, "warning");
    setMainStatus("НЕ УДАЛОСЬ ВЫЙТИ ИЗ АККАУНТА", "error");
  }
  logoutButton.disabled = false;
  syncControls();
});

// ---------------------------------------------------------------------------------------
// Skin workshop.
// The editor and its tools, the presets and the front view, loading and applying skins.

const SKIN_SIZE = 64;
const SKIN_HISTORY_LIMIT = 24;
const SKIN_FILE_LIMIT = 1_048_576;

const launcherDock = $(".launcher-dock");
const skinWorkshop = $("#skin-workshop");
const skinsOpenButton = $("#skins-open");
const skinsCloseButton = $("#skins-close");
const skinAccountLine = $("#skin-account");
const skinCurrentModel = $("#skin-current-model");
const currentSkinPreview = $("#current-skin-preview");
const editCurrentSkinButton = $("#edit-current-skin");
const skinPresetList = $("#skin-presets");
const skinFileInput = $("#skin-file");
const skinColorInput = $("#skin-color");
const skinUndoButton = $("#skin-undo");
const skinClearButton = $("#skin-clear");
const skinEditor = $("#skin-editor");
const skinPreview = $("#skin-preview");
const skinModelSelect = $("#skin-model");
const skinStatusLine = $("#skin-status");
const applySkinButton = $("#apply-skin");

function makeSkinCanvas() {
  const canvas = document.createElement("canvas");
  canvas.width = SKIN_SIZE;
  canvas.height = SKIN_SIZE;
  return canvas;
}

// The one copy of the skin being edited; every view and the applied PNG are made from it.
// Its alpha and compositing stay at their defaults, so a pencil pixel is always opaque.
const skinTexture = makeSkinCanvas();
const skinContext = skinTexture.getContext("2d", { willReadFrequently: true });
const skinEditorContext = skinEditor.getContext("2d", { willReadFrequently: true });

let skinTool = "pencil";
let skinDrawing = false;
const keyboardPixel = { x: 8, y: 8 };
const skinHistory = [];

function setSkinStatus(message, kind = "") {
  skinStatusLine.textContent = message;
  skinStatusLine.className = kind ? `skin-status ${kind}` : "skin-status";
}

function rgbaFromHex(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(255);
}

function drawAtlas() {
  const ctx = skinEditorContext;
  const { width, height } = skinEditor;
  ctx.clearRect(0, 0, width, height);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(skinTexture, 0, 0, width, height);
  const cellWidth = width / SKIN_SIZE;
  const cellHeight = height / SKIN_SIZE;
  // Half-pixel offsets put each 1 px line on whole backing pixels, so it stays sharp.
  ctx.beginPath();
  for (let i = 0; i <= SKIN_SIZE; i += 1) {
    const x = Math.round(i * cellWidth) + 0.5;
    const y = Math.round(i * cellHeight) + 0.5;
    ctx.moveTo(x, 0);
    ctx.lineTo(x, height);
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
  }
  ctx.lineWidth = 1;
  ctx.strokeStyle = "rgba(20, 25, 20, .16)";
  ctx.stroke();
  ctx.lineWidth = 2;
  ctx.strokeStyle = "rgba(239, 189, 82, .95)";
  ctx.strokeRect(
    keyboardPixel.x * cellWidth + 1,
    keyboardPixel.y * cellHeight + 1,
    Math.max(1, cellWidth - 2),
    Math.max(1, cellHeight - 2),
  );
}

// The views are drawn only while the workshop shows (opening it draws them): the editor
// alone holds a MiB of pixels, and a launcher spends most of its time with the workshop closed.
function renderSkinWorkspace() {
  if (skinWorkshop.classList.contains("hidden")) return;
  drawAtlas();
  drawAvatar(skinPreview.getContext("2d"), skinTexture, 176, 352, skinModelSelect.value);
}

function clearSkinHistory() {
  skinHistory.length = 0;
  skinUndoButton.disabled = true;
}

function copyTexture(source) {
  skinContext.clearRect(0, 0, SKIN_SIZE, SKIN_SIZE);
  skinContext.drawImage(source, 0, 0, SKIN_SIZE, SKIN_SIZE);
  clearSkinHistory();
  renderSkinWorkspace();
}

function saveSkinUndo() {
  skinHistory.push(skinContext.getImageData(0, 0, SKIN_SIZE, SKIN_SIZE));
  if (skinHistory.length > SKIN_HISTORY_LIMIT) skinHistory.shift();
  skinUndoButton.disabled = false;
}

function setSkinTool(tool) {
  skinTool = tool;
  for (const name of ["pencil", "eraser", "fill"]) {
    const button = $(`#tool-${name}`);
    button.classList.toggle("active", name === tool);
    button.setAttribute("aria-pressed", name === tool ? "true" : "false");
  }
}

const clampSkinCoordinate = (value) => Math.min(SKIN_SIZE - 1, Math.max(0, value));

// Uses the displayed size, which the styles may scale; a captured pointer outside the
// editor lands on the border pixels.
function skinPixelFromPointer(event) {
  const box = skinEditor.getBoundingClientRect();
  return {
    x: clampSkinCoordinate(Math.floor(((event.clientX - box.left) * SKIN_SIZE) / box.width)),
    y: clampSkinCoordinate(Math.floor(((event.clientY - box.top) * SKIN_SIZE) / box.height)),
  };
}

function samePixel(data, offset, target) {
  return (
    data[offset] === target[0] &&
    data[offset + 1] === target[1] &&
    data[offset + 2] === target[2] &&
    data[offset + 3] === target[3]
  );
}

// One read and one write of the whole texture; an explicit stack and a visited map bound
// the work to the 4,096 pixels, whatever the region's shape.
function floodSkin(x, y, replacement) {
  const image = skinContext.getImageData(0, 0, SKIN_SIZE, SKIN_SIZE);
  const data = image.data;
  const start = (y * SKIN_SIZE + x) * 4;
  const target = Array.from(data.subarray(start, start + 4));
  if (samePixel(data, start, replacement)) return;
  const visited = new Uint8Array(SKIN_SIZE * SKIN_SIZE);
  const stack = [[x, y]];
  while (stack.length > 0) {
    const [cx, cy] = stack.pop();
    if (cx < 0 || cy < 0 || cx >= SKIN_SIZE || cy >= SKIN_SIZE) continue;
    const index = cy * SKIN_SIZE + cx;
    if (visited[index]) continue;
    visited[index] = 1;
    if (!samePixel(data, index * 4, target)) continue;
    data.set(replacement, index * 4);
    stack.push([cx - 1, cy], [cx + 1, cy], [cx, cy - 1], [cx, cy + 1]);
  }
  skinContext.putImageData(image, 0, 0);
}

function paintSkinPixel(x, y) {
  keyboardPixel.x = x;
  keyboardPixel.y = y;
  if (skinTool === "pencil") {
    skinContext.fillStyle = skinColorInput.value;
    skinContext.fillRect(x, y, 1, 1);
  } else if (skinTool === "eraser") {
    skinContext.clearRect(x, y, 1, 1);
  } else {
    floodSkin(x, y, rgbaFromHex(skinColorInput.value));
  }
  renderSkinWorkspace();
}

for (const tool of ["pencil", "eraser", "fill"]) {
  $(`#tool-${tool}`).addEventListener("click", () => setSkinTool(tool));
}

skinEditor.addEventListener("pointerdown", (event) => {
  try {
    skinEditor.setPointerCapture(event.pointerId);
  } catch {
    // A pointer that is already gone cannot be captured; the press still paints.
  }
  skinDrawing = true;
  saveSkinUndo();
  const { x, y } = skinPixelFromPointer(event);
  paintSkinPixel(x, y);
  if (skinTool === "fill") skinDrawing = false;
});

skinEditor.addEventListener("pointermove", (event) => {
  if (!skinDrawing || skinTool === "fill") return;
  const { x, y } = skinPixelFromPointer(event);
  paintSkinPixel(x, y);
});

for (const type of ["pointerup", "pointercancel"]) {
  skinEditor.addEventListener(type, () => {
    skinDrawing = false;
  });
}

const SKIN_CURSOR_STEPS = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

skinEditor.addEventListener("keydown", (event) => {
  const step = SKIN_CURSOR_STEPS[event.key];
  if (step) {
    event.preventDefault();
    keyboardPixel.x = clampSkinCoordinate(keyboardPixel.x + step[0]);
    keyboardPixel.y = clampSkinCoordinate(keyboardPixel.y + step[1]);
    renderSkinWorkspace();
  } else if (event.key === " " || event.key === "Enter") {
    event.preventDefault();
    saveSkinUndo();
    paintSkinPixel(keyboardPixel.x, keyboardPixel.y);
  }
});

skinUndoButton.addEventListener("click", () => {
  const snapshot = skinHistory.pop();
  if (!snapshot) return;
  skinContext.putImageData(snapshot, 0, 0);
  skinUndoButton.disabled = skinHistory.length === 0;
  renderSkinWorkspace();
  setSkinStatus("Последнее изменение отменено");
});

skinClearButton.addEventListener("click", () => {
  saveSkinUndo();
  skinContext.clearRect(0, 0, SKIN_SIZE, SKIN_SIZE);
  renderSkinWorkspace();
  setSkinStatus("Холст очищен");
});

// Presets: painted by the page from five colours each, once at start.

const skinPresets = [
  { id: "polar", name: "Полярник", skin: "#d4a178", hair: "#d9e8ef", suit: "#355c78", accent: "#9ed8ef", boots: "#24313b" },
  { id: "forest", name: "Лесник", skin: "#bd835f", hair: "#4a2f20", suit: "#3e6b3b", accent: "#a4c85a", boots: "#3a2e22" },
  { id: "mechanic", name: "Механик", skin: "#c68e69", hair: "#25282b", suit: "#4a5962", accent: "#e49b3f", boots: "#252b31" },
  { id: "wanderer", name: "Странник", skin: "#9c694d", hair: "#2b1e1a", suit: "#674a7c", accent: "#c89ed7", boots: "#35273d" },
  { id: "radio", name: "Радиоведущий", skin: "#d39a72", hair: "#553326", suit: "#253f56", accent: "#efbd52", boots: "#18232d" },
  { id: "orbit", name: "Астронавт", skin: "#a87155", hair: "#30231e", suit: "#d7dde0", accent: "#e06755", boots: "#4b555b" },
];

function shadeHex(hex, amount) {
  const channels = rgbaFromHex(hex).slice(0, 3);
  const shaded = channels.map((value) => Math.min(255, Math.max(0, value + amount)));
  return `#${shaded.map((value) => value.toString(16).padStart(2, "0")).join("")}`;
}

// Each entry: a colour and its rectangles (x, y, width, height), painted in order.
function presetLayers(preset) {
  const { skin, hair, suit, accent, boots } = preset;
  return [
    [skin, [0, 0, 32, 16]],
    [suit, [16, 16, 24, 16]],
    [suit, [16, 48, 16, 16]],
    [shadeHex(suit, -12), [40, 16, 16, 16]],
    [shadeHex(suit, -12), [32, 48, 16, 16]],
    [boots, [0, 16, 16, 16]],
    [hair, [0, 0, 32, 8]],
    [hair, [0, 8, 8, 8]],
    [hair, [16, 8, 16, 3]],
    [shadeHex(skin, -18), [8, 15, 8, 1]],
    ["#f2f6f3", [10, 11, 2, 1], [14, 11, 2, 1]],
    ["#27394a", [11, 11, 1, 1], [14, 11, 1, 1]],
    [shadeHex(skin, -38), [12, 14, 2, 1]],
    [shadeHex(suit, 10), [20, 20, 8, 12]],
    [accent, [23, 20, 2, 12]],
    [shadeHex(accent, 24), [25, 23, 2, 2]],
    [boots, [4, 28, 4, 4], [20, 60, 4, 4]],
    [accent, [44, 28, 4, 2], [36, 60, 4, 2]],
    [boots, [44, 30, 4, 2], [36, 62, 4, 2]],
    [shadeHex(hair, 18), [40, 8, 8, 3]],
  ];
}

// The outer layer's touches, painted at 90 % opacity over the base.
function presetOverlays(preset) {
  const { id, suit, accent } = preset;
  const layers = [[accent, [20, 36, 8, 2]]];
  if (id === "radio") {
    layers.push([accent, [42, 9, 2, 1], [44, 8, 3, 1], [44, 36, 1, 8], [47, 36, 1, 8]]);
  }
  if (id === "orbit") layers.push(["#7fc6df", [40, 8, 8, 5]], [accent, [21, 38, 6, 5]]);
  if (id === "forest") layers.push([shadeHex(suit, -22), [40, 8, 8, 2]], [accent, [20, 39, 2, 6]]);
  return layers;
}

function makePresetTexture(preset) {
  const canvas = makeSkinCanvas();
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, SKIN_SIZE, SKIN_SIZE);
  const paint = ([colour, ...rects]) => {
    ctx.fillStyle = colour;
    for (const rect of rects) ctx.fillRect(...rect);
  };
  presetLayers(preset).forEach(paint);
  ctx.globalAlpha = 0.9;
  presetOverlays(preset).forEach(paint);
  ctx.globalAlpha = 1;
  return canvas;
}

const presetTextures = new Map(skinPresets.map((preset) => [preset.id, makePresetTexture(preset)]));

// Front view on a 22 × 44 grid: source rectangle, then grid rectangle, base layer first.
function avatarPieces(arm) {
  const right = 3 + (4 - arm);
  return [
    [[8, 8, 8, 8], [7, 1, 8, 8]],
    [[20, 20, 8, 12], [7, 9, 8, 12]],
    [[44, 20, arm, 12], [right, 9, arm, 12]],
    [[36, 52, arm, 12], [15, 9, arm, 12]],
    [[4, 20, 4, 12], [7, 21, 4, 12]],
    [[20, 52, 4, 12], [11, 21, 4, 12]],
    [[40, 8, 8, 8], [7, 1, 8, 8]],
    [[20, 36, 8, 12], [7, 9, 8, 12]],
    [[44, 36, arm, 12], [right, 9, arm, 12]],
    [[52, 52, arm, 12], [15, 9, arm, 12]],
    [[4, 36, 4, 12], [7, 21, 4, 12]],
    [[4, 52, 4, 12], [11, 21, 4, 12]],
  ];
}

function drawAvatar(ctx, source, width, height, model = "classic") {
  ctx.clearRect(0, 0, width, height);
  ctx.imageSmoothingEnabled = false;
  const unit = Math.min(width / 22, height / 44);
  const ox = (width - 22 * unit) / 2;
  const oy = (height - 44 * unit) / 2;
  for (const [[sx, sy, sw, sh], [dx, dy, dw, dh]] of avatarPieces(model === "slim" ? 3 : 4)) {
    ctx.drawImage(source, sx, sy, sw, sh, ox + dx * unit, oy + dy * unit, dw * unit, dh * unit);
  }
}

function buildPresetGallery() {
  for (const preset of skinPresets) {
    const card = document.createElement("button");
    card.type = "button";
    card.className = "preset-card";
    card.setAttribute("role", "listitem");
    card.setAttribute("aria-pressed", "false");
    card.dataset.preset = preset.id;
    const figure = document.createElement("canvas");
    figure.width = 42;
    figure.height = 84;
    drawAvatar(figure.getContext("2d"), presetTextures.get(preset.id), 42, 84, "classic");
    const name = document.createElement("span");
    name.textContent = preset.name;
    card.append(figure, name);
    card.addEventListener("click", () => {
      copyTexture(presetTextures.get(preset.id));
      for (const other of skinPresetList.querySelectorAll(".preset-card")) {
        other.setAttribute("aria-pressed", other === card ? "true" : "false");
      }
      setSkinStatus(`Заготовка «${preset.name}» открыта в редакторе`);
    });
    skinPresetList.append(card);
  }
}

skinModelSelect.addEventListener("change", renderSkinWorkspace);

// Loading and applying: the profile's current skin, PNG files, the apply command.

let skinApiReady = false;
let currentSkinDataUrl = "";
// True from an apply's click until its answer. At most one apply runs at a time, so no
// profile refresh (every opening of the workshop starts one) may enable the button meanwhile.
let skinApplyInFlight = false;

function decodeSkinPicture(dataUrl) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.addEventListener("load", () => resolve(image));
    image.addEventListener("error", () => reject(new Error("Не удалось прочитать PNG")));
    image.src = dataUrl;
  });
}

// Old 64×32 skins have one arm and one leg; the game shows the other limbs as mirror
// images, face by face, so the copies are made the same way: [source x, y, width, height,
// target x, y], each flipped left to right.
const LEGACY_LIMB_FACES = [
  [4, 16, 4, 4, 20, 48],
  [8, 16, 4, 4, 24, 48],
  [0, 20, 4, 12, 24, 52],
  [4, 20, 4, 12, 20, 52],
  [8, 20, 4, 12, 16, 52],
  [12, 20, 4, 12, 28, 52],
  [44, 16, 4, 4, 36, 48],
  [48, 16, 4, 4, 40, 48],
  [40, 20, 4, 12, 40, 52],
  [44, 20, 4, 12, 36, 52],
  [48, 20, 4, 12, 32, 52],
  [52, 20, 4, 12, 44, 52],
];

function addLegacyLimbs(ctx) {
  const image = ctx.getImageData(0, 0, SKIN_SIZE, SKIN_SIZE);
  const data = image.data;
  for (const [sx, sy, width, height, tx, ty] of LEGACY_LIMB_FACES) {
    for (let row = 0; row < height; row += 1) {
      for (let column = 0; column < width; column += 1) {
        const from = ((sy + row) * SKIN_SIZE + sx + column) * 4;
        const to = ((ty + row) * SKIN_SIZE + tx + width - 1 - column) * 4;
        data.copyWithin(to, from, from + 4);
      }
    }
  }
  ctx.putImageData(image, 0, 0);
}

async function loadSkinImage(dataUrl, replaceEditor = true) {
  const image = await decodeSkinPicture(dataUrl);
  const height = image.naturalHeight;
  if (image.naturalWidth !== SKIN_SIZE || (height !== 32 && height !== SKIN_SIZE)) {
    throw new Error("Нужен PNG размером 64×64 или 64×32");
  }
  const canvas = makeSkinCanvas();
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.drawImage(image, 0, 0);
  if (height === 32) addLegacyLimbs(ctx);
  if (replaceEditor) {
    skinContext.clearRect(0, 0, SKIN_SIZE, SKIN_SIZE);
    skinContext.drawImage(canvas, 0, 0);
    clearSkinHistory();
    renderSkinWorkspace();
  }
  return canvas;
}

const polarTexture = () => presetTextures.get("polar");

function drawCurrentSkin(source, model) {
  drawAvatar(currentSkinPreview.getContext("2d"), source, 112, 224, model);
}

function skinProfileAdvice(status) {
  if (status.requiresRelogin === true) {
    return ["Для раздела скинов выйдите из аккаунта и войдите снова", "error"];
  }
  if (status.ready !== true) return ["Сначала войдите в аккаунт на главном экране", "error"];
  if (status.hasCustomSkin !== true) {
    return ["У профиля стандартный скин — выберите готовый или нарисуйте свой", ""];
  }
  return ["Текущий скин загружен. Можно выбрать заготовку или редактировать его.", ""];
}

// Never rejects: every failure ends in the panel's "unavailable" state.
async function refreshSkinProfile() {
  if (!invoke) {
    skinApiReady = true;
    currentSkinDataUrl = polarTexture().toDataURL("image/png");
    skinAccountLine.textContent = "Player · локальный предпросмотр";
    skinCurrentModel.textContent = "Classic";
    drawCurrentSkin(polarTexture(), "classic");
    editCurrentSkinButton.disabled = false;
    applySkinButton.disabled = skinApplyInFlight;
    return;
  }
  skinAccountLine.textContent = "Проверяю профиль…";
  applySkinButton.disabled = true;
  try {
    const status = await invoke("skin_status");
    skinApiReady = status.ready === true;
    const name = status.profileName;
    skinAccountLine.textContent =
      typeof name === "string" && name !== "" ? `${name} · Drasl` : "Нужен вход в аккаунт";
    skinCurrentModel.textContent = status.skinModel === "slim" ? "Slim" : "Classic";
    currentSkinDataUrl = typeof status.skinDataUrl === "string" ? status.skinDataUrl : "";
    const source = currentSkinDataUrl
      ? await loadSkinImage(currentSkinDataUrl, false)
      : polarTexture();
    drawCurrentSkin(source, status.skinModel || "classic");
    editCurrentSkinButton.disabled = currentSkinDataUrl === "";
    applySkinButton.disabled = !skinApiReady || skinApplyInFlight;
    setSkinStatus(...skinProfileAdvice(status));
  } catch (failure) {
    skinApiReady = false;
    reportFailure("skin_status", failure, "warning");
    skinAccountLine.textContent = "Профиль недоступен";
    editCurrentSkinButton.disabled = true;
    applySkinButton.disabled = true;
    setSkinStatus(plainText(failure), "error");
  }
}

function openSkinWorkshop() {
  launcherDock.classList.add("hidden");
  skinWorkshop.classList.remove("hidden");
  skinsOpenButton.classList.add("hidden");
  document.body.classList.add("skin-mode");
  // Replaced, not pushed: the back button of the host never lands on the other screen.
  if (location.hash !== "#skins") history.replaceState(history.state, "", "#skins");
  skinsCloseButton.focus();
  renderSkinWorkspace();
  refreshSkinProfile();
}

function closeSkinWorkshop() {
  skinWorkshop.classList.add("hidden");
  launcherDock.classList.remove("hidden");
  skinsOpenButton.classList.remove("hidden");
  document.body.classList.remove("skin-mode");
  if (location.hash === "#skins") {
    history.replaceState(history.state, "", location.pathname + location.search);
  }
  skinsOpenButton.focus();
}

skinsOpenButton.addEventListener("click", openSkinWorkshop);
skinsCloseButton.addEventListener("click", closeSkinWorkshop);

skinFileInput.addEventListener("change", () => {
  const file = skinFileInput.files?.[0];
  if (!file) return;
  if (file.type !== "image/png" || file.size > SKIN_FILE_LIMIT) {
    setSkinStatus("Выберите PNG размером до 1 МБ", "error");
    skinFileInput.value = "";
    return;
  }
  const reader = new FileReader();
  reader.addEventListener("load", () => {
    loadSkinImage(String(reader.result), true).then(
      () => setSkinStatus(`Файл «${file.name}» открыт в редакторе`, "success"),
      (error) => setSkinStatus(error.message, "error"),
    );
  });
  reader.addEventListener("error", () => setSkinStatus("Не удалось прочитать файл", "error"));
  reader.readAsDataURL(file);
  // Cleared at once, so choosing the same file again is a new change.
  skinFileInput.value = "";
});

editCurrentSkinButton.addEventListener("click", () => {
  if (!currentSkinDataUrl) return;
  loadSkinImage(currentSkinDataUrl, true).then(
    () => setSkinStatus("Текущий скин открыт в редакторе"),
    (error) => setSkinStatus(error.message, "error"),
  );
});

applySkinButton.addEventListener("click", async () => {
  if (skinApplyInFlight) return;
  if (invoke && !skinApiReady) {
    setSkinStatus("Сначала войдите в аккаунт на главном экране", "error");
    return;
  }
  skinApplyInFlight = true;
  applySkinButton.disabled = true;
  applySkinButton.textContent = "Применяю…";
  setSkinStatus("Очищаю PNG и отправляю скин в Drasl…");
  const dataUrl = skinTexture.toDataURL("image/png");
  const model = skinModelSelect.value;
  // Drawing goes on while the command runs; the picture must show what was sent.
  const sent = makeSkinCanvas();
  sent.getContext("2d").drawImage(skinTexture, 0, 0);
  try {
    const answer = invoke
      ? await invoke("apply_skin", { skinBase64: dataUrl, skinModel: model })
      : { ready: true, profileName: "Player", skinModel: model, skinDataUrl: dataUrl };
    const answered = answer?.skinDataUrl;
    currentSkinDataUrl = typeof answered === "string" && answered !== "" ? answered : dataUrl;
    drawCurrentSkin(sent, model);
    skinCurrentModel.textContent = model === "slim" ? "Slim" : "Classic";
    editCurrentSkinButton.disabled = false;
    setSkinStatus(`Скин применён к профилю ${answer?.profileName ?? ""}`.trim(), "success");
  } catch (failure) {
    reportFailure("skin_apply", failure, "error");
    setSkinStatus(plainText(failure), "error");
  }
  skinApplyInFlight = false;
  applySkinButton.disabled = Boolean(invoke) && !skinApiReady;
  applySkinButton.textContent = "Применить скин";
});

buildPresetGallery();
copyTexture(polarTexture());
if (location.hash === "#skins") openSkinWorkshop();

// ---------------------------------------------------------------------------------------
// Start-up: every command of the page's flows comes after the progress subscription.

refresh();

// The probe page: exercises the bridge the way the real page does and sends
// what it saw back with "probe_done".
const invoke = window.kelvara?.invoke;
const results = { scriptRan: true };

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const missingScript = () => new Promise((resolve) => {
  const element = document.createElement("script");
  element.src = "missing.js";
  element.onload = () => resolve("loaded");
  element.onerror = () => resolve("refused");
  document.body.append(element);
});

(async () => {
  results.version = await invoke("echo", { value: "0.2.6", extra: [1, 2] });
  try {
    await invoke("no_such_command");
  } catch (failure) {
    results.rejectionType = typeof failure;
    results.rejection = failure;
  }
  results.bridgeKeys = Object.keys(window.kelvara).sort().join(",");
  results.inlineStyleColor = getComputedStyle(document.getElementById("styled")).color;
  results.missingFile = await missingScript();
  results.event = await new Promise((resolve) => {
    window.kelvara.listen("probe-event", (event) => resolve(event.payload))
      .then(() => invoke("emit_event"));
  });
  // A dropped file would ask for a file address; neither it nor any other
  // origin may replace the page.
  location.href = "file:///etc/hostname";
  await wait(300);
  location.href = "http://127.0.0.1:9/";
  await wait(300);
  results.stillHome = location.href;
  await invoke("probe_done", results);
})();

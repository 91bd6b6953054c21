// The real test server in serve-only mode on a temporary output folder, and
// Debian's Chromium driven by Playwright against it. No browser download, no
// network: everything the page needs comes from the server under test.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { before, after } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, "../..");
// A file of tests/fixtures, e.g. fixtureFile("pdf", "tracemonkey.pdf").
export const fixtureFile = (...p) => path.join(repo, "tests", "fixtures", ...p);
export const shotDir = process.env.PAGEVANE_SHOTS || path.join(repo, "test-results", "screenshots");

function binary() {
  const b = process.env.PAGEVANE_TESTSERVER || path.join(repo, "build/debug/tests/pagevane_testserver");
  if (!fs.existsSync(b)) throw new Error(`test server not built: ${b}`);
  return b;
}

// A running server. out is its default output folder, tmp its TMPDIR.
export async function startServer({ env = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "pve2e-"));
  const out = path.join(root, "out");
  const tmp = path.join(root, "tmp");
  fs.mkdirSync(tmp);
  const proc = spawn(binary(), [], {
    env: { ...process.env, PAGEVANE_SERVE_ONLY: "1", PAGEVANE_OUT_DIR: out, TMPDIR: tmp,
      XDG_STATE_HOME: path.join(root, "state"), ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  proc.stderr.resume();
  const url = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once("line", (l) => { rl.close(); resolve(l.trim()); });
    proc.once("exit", (c) => reject(new Error(`server exited with ${c}`)));
  });
  proc.stdout.resume();
  const u = new URL(url);
  const srv = {
    url, root, out, tmp, proc,
    origin: u.origin,
    token: u.searchParams.get("t"),
    // Files (not folders) under the output folder, relative, sorted.
    outFiles() {
      const found = [];
      const walk = (d) => {
        if (!fs.existsSync(d)) return;
        for (const e of fs.readdirSync(d, { withFileTypes: true })) {
          const p = path.join(d, e.name);
          if (e.isDirectory()) walk(p);
          else found.push(path.relative(out, p));
        }
      };
      walk(out);
      return found.sort();
    },
    // A conversion's work folder goes just after its reply was written, so it
    // is given a moment before it counts as left.
    async workFolders() {
      const deadline = Date.now() + 2000;
      for (;;) {
        const found = fs.readdirSync(tmp).filter((n) => n.startsWith("pagevane-"));
        if (found.length === 0 || Date.now() > deadline) return found;
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    kill() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
    },
    async stop() {
      srv.kill();
      if (proc.exitCode === null && proc.signalCode === null) await new Promise((r) => proc.once("exit", r));
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
  return srv;
}

export async function launch() {
  const args = ["--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: process.env.PAGEVANE_CHROMIUM || "/usr/bin/chromium", headless: true, args });
}

// A fresh page on the server's start URL (or another address), ready to use.
export async function openPage(browser, srv, { width = 1180, height = 780, url = srv.url, reducedMotion = "reduce" } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion });
  const page = await context.newPage();
  // Forms the page posts are recorded (the request still goes to the server):
  // the browser does not expose bodies that hold files to the test otherwise.
  await context.addInitScript(() => {
    const send = window.fetch;
    window.__forms = [];
    window.fetch = function (url, init) {
      if (init && init.body instanceof FormData) {
        window.__forms.push({ url: String(url), entries: [...init.body].map(([k, v]) => [k, typeof v === "string" ? v : v.name]) });
      }
      return send.apply(this, arguments);
    };
    // Server tools upload through XMLHttpRequest, for its upload progress.
    const open = XMLHttpRequest.prototype.open;
    const xsend = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url) {
      this.__url = String(url);
      return open.apply(this, arguments);
    };
    XMLHttpRequest.prototype.send = function (body) {
      if (body instanceof FormData) {
        window.__forms.push({ url: this.__url, entries: [...body].map(([k, v]) => [k, typeof v === "string" ? v : v.name]) });
      }
      return xsend.apply(this, arguments);
    };
  });
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  // Nothing may come from outside the program.
  page.outside = [];
  page.on("request", (r) => {
    if (!r.url().startsWith(srv.origin) && !r.url().startsWith("blob:") && !r.url().startsWith("data:")) page.outside.push(r.url());
  });
  await page.goto(url);
  await page.waitForSelector("#toolnav .nav-item");
  return page;
}

// The multipart forms the page has posted so far: [{url, entries: [[name, value or file name]]}].
// A server tool's progress id is random: it reads as "<id>" once its form is checked.
export async function sentForms(page) {
  await page.waitForFunction(() => window.__forms.length > 0);
  const forms = await page.evaluate(() => window.__forms);
  for (const f of forms) {
    f.entries = f.entries.map(([k, v]) => {
      if (k !== "progress") return [k, v];
      if (!/^run-[0-9a-f]{32}$/.test(v)) throw new Error(`progress id ${v}`);
      return [k, "<id>"];
    });
  }
  return forms;
}

export async function chooseTool(page, id) {
  const inNav = page.locator(`#toolnav [data-id="${id}"]`);
  if (await inNav.count()) return inNav.click();
  await page.click("#moreBtn");
  await page.click(`#toolGrid [data-id="${id}"]`);
}

// Files handed to the page as a drop on the drop zone (or elsewhere):
// [{name, data: Buffer|string, type}] or {name, size} for zero-filled files.
export async function dropFiles(page, list, selector = "#drop") {
  const payload = list.map((f) => ({
    name: f.name,
    type: f.type || "",
    size: f.size ?? null,
    b64: f.data === undefined ? null : Buffer.from(f.data).toString("base64"),
  }));
  const dt = await page.evaluateHandle((items) => {
    const dt = new DataTransfer();
    for (const f of items) {
      // A stand-in PDF starts as one does, so the list takes it for a damaged
      // PDF (which the server's tools still get) rather than no PDF at all.
      const bytes = f.b64 !== null ? Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0)) : new Uint8Array(f.size);
      if (f.b64 === null && /\.pdf$/i.test(f.name)) bytes.set([..."%PDF-"].map((c) => c.charCodeAt(0)).slice(0, bytes.length));
      dt.items.add(new File([bytes], f.name, { type: f.type }));
    }
    return dt;
  }, payload);
  await page.dispatchEvent(selector, "drop", { dataTransfer: dt });
}

// Waits for the popup and returns what it says.
export async function popupText(page, timeout = 240000) {
  await page.waitForSelector("#pop:not([hidden])", { timeout });
  return {
    title: await page.textContent("#popTitle"),
    note: await page.textContent("#popNote"),
    buttons: await page.locator("#popActions button").allTextContents(),
  };
}

// Runs the current tool (button: null when the run was started already) and
// waits for its popup; returns the popup's texts and the names (and sizes,
// where shown) listed in the result card.
export async function run(page, { button = "#goBtn", timeout } = {}) {
  if (button) await page.click(button);
  const pop = await popupText(page, timeout);
  const rows = await page.$$eval("#resultFiles li", (lis) =>
    lis.map((li) => [(li.querySelector(".rf-name") || li).textContent, li.querySelector(".rf-size")?.textContent]));
  return {
    ...pop,
    listed: rows.map(([name]) => name.replace(/\s*Show\s*$/, "").trim()),
    sizes: rows.map(([, size]) => size).filter((s) => s !== undefined),
  };
}

export async function closePopup(page) {
  await page.keyboard.press("Escape");
  await page.waitForSelector("#pop", { state: "hidden" });
}

export function screenshot(page, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  return page.screenshot({ path: path.join(shotDir, name + ".png") });
}

// Width and height of a PNG or JPEG file, from its header.
export function imageSize(file) {
  const b = fs.readFileSync(file);
  if (b.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) {
    return { type: "png", width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
  }
  if (b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i < b.length) {
      const marker = b[i + 1];
      const len = b.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        return { type: "jpeg", height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
      }
      i += 2 + len;
    }
  }
  throw new Error(`not a PNG or JPEG: ${file}`);
}

// Pixel counts of an image file, decoded by the browser: how many pixels are
// not opaque, how many are dark, and where the dark ones are (inside box, if given).
export async function pixelStats(page, file, box = null) {
  const b64 = fs.readFileSync(file).toString("base64");
  return page.evaluate(async ({ b64, box }) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes]), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const ctx = c.getContext("2d");
    ctx.drawImage(bmp, 0, 0);
    const d = ctx.getImageData(0, 0, bmp.width, bmp.height).data;
    let translucent = 0, dark = 0, darkIn = 0, white = 0;
    let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1;
    for (let i = 0, n = 0; i < d.length; i += 4, n++) {
      if (d[i + 3] < 255) translucent++;
      const lum = (d[i] + d[i + 1] + d[i + 2]) / 3;
      if (lum > 250) white++;
      if (lum < 128) {
        dark++;
        const x = n % bmp.width, y = Math.floor(n / bmp.width);
        minX = Math.min(minX, x); minY = Math.min(minY, y); maxX = Math.max(maxX, x); maxY = Math.max(maxY, y);
        if (box && x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY) darkIn++;
      }
    }
    return { width: bmp.width, height: bmp.height, translucent, dark, darkIn, white, box: { minX, minY, maxX, maxY } };
  }, { b64, box });
}

export function pdfPages(file) {
  return Number(execFileSync("qpdf", ["--show-npages", file]).toString().trim());
}

export function tempDir(prefix = "pve2e-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// One test server, one browser and a scratch folder for a whole test file,
// closed after it. `take` receives { srv, browser, dir, fixture } once they exist.
export function useSession(take) {
  const s = {
    fixture(name, bytes) {
      const p = path.join(s.dir, name);
      fs.writeFileSync(p, bytes);
      return p;
    },
  };
  before(async () => {
    s.srv = await startServer();
    s.browser = await launch();
    s.dir = tempDir();
    take(s);
  });
  after(async () => {
    await s.browser?.close();
    await s.srv?.stop();
    if (s.dir) fs.rmSync(s.dir, { recursive: true, force: true });
  });
}

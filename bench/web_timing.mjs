// Times the web build as a user of the page feels it, in Debian's headless
// Chromium, and prints figures:
//
//     node bench/web_timing.mjs [WEB_DIR]     (after tools/test-web.sh, which
//                                              installs puppeteer-core)
//
// - the download: velmarrow.wasm + velmarrow.js (+ index.html), gzip -9;
// - page load to the welcome screen on the canvas (navigation start to the
//   first rows drawn, which are the welcome screen), median of fresh loads;
// - key to glyph: a key event's time stamp to its glyph's rows reaching the
//   canvas, in the line editor, median;
// - the password's Enter to the menu drawn again after a make, and the
//   longest time the program ran meanwhile without a window pass (no row can
//   reach the canvas then);
// - idle CPU at the menu over 20 s from the browser's own process counters
//   (SystemInfo.getProcessInfo), the page's renderer and the whole browser,
//   beside the same browser showing a page whose script only wakes every
//   20 ms (the menu's poll) and an empty page.
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import zlib from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, "..", "build-web"));
const require = createRequire(path.join(here, "..", "tests", "web", "package.json"));
const { default: puppeteer } = await import(pathToFileURL(require.resolve("puppeteer-core")).href);
const loads = 15;
const keys = 40;
const makes = 7;
const idleSeconds = 20;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
const server = http.createServer((request, response) => {
    const name = new URL(request.url, "http://127.0.0.1").pathname;
    if (name === "/empty.html") {
        response.writeHead(200, { "Content-Type": "text/html" }).end("<!DOCTYPE html><title>empty</title>");
        return;
    }
    if (name === "/loop.html") {
        // The yardstick: a page that only wakes every 20 ms, as the menu polls.
        response.writeHead(200, { "Content-Type": "text/html" })
            .end("<!DOCTYPE html><title>loop</title><script>(function tick() { setTimeout(tick, 20); })();</script>");
        return;
    }
    const file = path.join(site, path.normalize(name === "/" ? "/index.html" : name));
    fs.readFile(file, (error, data) => {
        if (error) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
        response.end(data);
    });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const sizes = {};
for (const name of ["velmarrow.wasm", "velmarrow.js", "index.html"]) {
    const data = fs.readFileSync(path.join(site, name));
    sizes[name] = { bytes: data.length, gzip: zlib.gzipSync(data, { level: 9 }).length };
}
console.log("download, gzip -9:");
for (const [name, size] of Object.entries(sizes)) {
    console.log(`  ${name.padEnd(15)} ${size.bytes} bytes, ${size.gzip} gzipped`);
}
console.log(`  .wasm + .js     ${sizes["velmarrow.wasm"].gzip + sizes["velmarrow.js"].gzip} bytes gzipped`);

const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 800 });
    const firstFrame = async () => {
        await page.waitForFunction(() => window.Module?.velmarrowFirstShownMs !== undefined, { timeout: 20000 });
        return page.evaluate(() => Module.velmarrowFirstShownMs);
    };
    // The first load fills the browser's cache, as a second visit finds it.
    await page.goto(origin + "/");
    await firstFrame();
    const loadMs = [];
    for (let i = 0; i < loads; ++i) {
        await page.reload();
        loadMs.push(await firstFrame());
    }
    console.log(`page load to the welcome screen: median ${median(loadMs).toFixed(1)} ms ` +
        `(${loads} reloads, min ${Math.min(...loadMs).toFixed(1)}, max ${Math.max(...loadMs).toFixed(1)})`);

    // In the line editor: each key once the glyph before it is on the canvas.
    await page.keyboard.press("1");
    await page.waitForFunction(() => Module.velmarrowFrames >= 2, { timeout: 20000 });
    await page.evaluate(() => {
        window.velmarrowKeyStamps = [];
        window.addEventListener("keydown", (event) => window.velmarrowKeyStamps.push(event.timeStamp), true);
    });
    const latencyMs = [];
    for (let i = 0; i < keys; ++i) {
        const frames = await page.evaluate(() => Module.velmarrowFrames);
        await page.keyboard.press(String.fromCharCode(97 + (i % 26)));
        await page.waitForFunction((frames) => Module.velmarrowFrames > frames, { timeout: 20000 }, frames);
        latencyMs.push(await page.evaluate(() => Module.velmarrowShownMs - window.velmarrowKeyStamps.at(-1)));
    }
    console.log(`key to glyph on the canvas: median ${median(latencyMs).toFixed(1)} ms ` +
        `(${keys} keys, min ${Math.min(...latencyMs).toFixed(1)}, max ${Math.max(...latencyMs).toFixed(1)})`);

    // The password's Enter to the menu on the canvas again: encoding, the
    // save, both stores into the browser's database, the menu drawn.
    await page.keyboard.press("Enter");
    await page.evaluate(() => { Module.velmarrowLongestRunMs = 0; });
    const makeMs = [];
    for (let i = 0; i < makes; ++i) {
        if (i > 0) {
            const frames = await page.evaluate(() => Module.velmarrowFrames);
            await page.keyboard.press("1");
            await page.waitForFunction((frames) => Module.velmarrowFrames > frames, { timeout: 20000 }, frames);
            await page.keyboard.type("Timing", { delay: 10 });
            await page.keyboard.press("Enter");
        }
        await page.keyboard.type("pw", { delay: 10 });
        await page.evaluate(() => Module.velmarrowFiles.write("WhiteSample.bmp", new Uint8Array(0)));
        const frames = await page.evaluate(() => Module.velmarrowFrames);
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => Module.velmarrowFiles.read("WhiteSample.bmp")?.length === 460854,
            { timeout: 20000 });
        await page.waitForFunction((frames) => Module.velmarrowFrames > frames + 1, { timeout: 20000 }, frames);
        makeMs.push(await page.evaluate(() => Module.velmarrowShownMs - window.velmarrowKeyStamps.at(-1)));
    }
    console.log(`password Enter to the menu again, WhiteSample.bmp stored: median ${median(makeMs).toFixed(1)} ms ` +
        `(${makes} makes, min ${Math.min(...makeMs).toFixed(1)}, max ${Math.max(...makeMs).toFixed(1)})`);
    console.log(`longest time the program ran without a window pass, over the makes: ` +
        `${(await page.evaluate(() => Module.velmarrowLongestRunMs)).toFixed(1)} ms`);

    const session = await browser.target().createCDPSession();
    const cpuSeconds = async () => {
        const { processInfo } = await session.send("SystemInfo.getProcessInfo");
        const byType = {};
        for (const process of processInfo) {
            byType[process.type] = (byType[process.type] || 0) + process.cpuTime;
        }
        byType.all = processInfo.reduce((sum, process) => sum + process.cpuTime, 0);
        return byType;
    };
    const idle = async (url) => {
        await page.goto(url);
        if (url.endsWith("/")) {
            await firstFrame();
        }
        const before = await cpuSeconds();
        const start = performance.now();
        await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
        const after = await cpuSeconds();
        const seconds = (performance.now() - start) / 1000;
        const share = (type) => ((100 * ((after[type] || 0) - (before[type] || 0))) / seconds).toFixed(2);
        return `renderer ${share("renderer")} %, whole browser ${share("all")} % of a core`;
    };
    console.log(`idle at the menu, ${idleSeconds} s: ${await idle(origin + "/")}`);
    console.log(`a page waking every 20 ms, ${idleSeconds} s: ${await idle(origin + "/loop.html")}`);
    console.log(`an empty page, ${idleSeconds} s: ${await idle(origin + "/empty.html")}`);
} finally {
    await browser.close();
    server.close();
}

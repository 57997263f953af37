// The web build in headless Chromium, driven through the DevTools protocol:
// the folder build-web/ served from 127.0.0.1, real key events, the canvas
// read back pixel for pixel against the desktop end-to-end tests' screens,
// and the files as the page stores and downloads them.
//
// Run: npm test (from tests/web, after npm ci and tools/build-web.sh).
// VELMARROW_WEB_DIR names another folder, VELMARROW_CHROMIUM another browser.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = process.env.VELMARROW_WEB_DIR || path.resolve(here, "../../build-web");
const chromium = process.env.VELMARROW_CHROMIUM || "/usr/bin/chromium";
const timeoutMs = 20000;

// What the tests expect, drawn by the desktop tests' harness.
const EXPECTED = {
    welcome: ["welcome"],
    instructions: ["instructions"],
    helloPrompt: ["password_prompt", "Hello| world"],
    helloBitmap: ["bitmap", "Hello| world", "pw"],
    readPassword: ["read_password", "0"],
    helloResult: ["result", "Hello, world"],
    somethingPrompt: ["password_prompt", "Something else"],
    editedTyped: ["typed", "cd      xY\x82@"],
    editedBitmap: ["bitmap", "cd      xY\x82@", "pw"],
    pickedBitmap: ["bitmap", "Picked from disk", "zz"],
    pickedResult: ["result", "Picked from disk"],
    convertPrompt: ["convert_prompt"],
    convertBitmap: ["bitmap", "Meet at noon", "key"],
    letterPrompt: ["password_prompt", "A"],
    newestFifteen: ["typed", "bcdefghijklmnop"],
    oneMasked: ["read_password", "1"],
    emptyResult: ["result", ""],
};

let work;
let server;
let origin;
let browser;

function expectedBytes(name) {
    const file = path.join(work, "expected", `${name}${EXPECTED[name][0] === "bitmap" ? ".bin" : ".rgb"}`);
    return fs.readFileSync(file);
}

const contentTypes = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };

function serveFolder(folder) {
    return http.createServer((request, response) => {
        const name = new URL(request.url, "http://127.0.0.1").pathname.replace(/\/$/, "/index.html");
        const file = path.join(folder, path.normalize(name));
        fs.readFile(file, (error, data) => {
            if (error || !file.startsWith(folder)) {
                response.writeHead(404).end();
                return;
            }
            response.writeHead(200, { "Content-Type": contentTypes[path.extname(file)] || "application/octet-stream" });
            response.end(data);
        });
    });
}

before(async () => {
    assert.ok(fs.existsSync(path.join(site, "velmarrow.wasm")), `no web build in ${site}: run tools/build-web.sh`);
    work = fs.mkdtempSync(path.join(os.tmpdir(), "velmarrow_web_"));
    const drawn = spawnSync("/usr/bin/python3", [path.join(here, "expected_pictures.py"), path.join(work, "expected")], {
        input: JSON.stringify(EXPECTED),
        encoding: "utf8",
    });
    assert.equal(drawn.status, 0, drawn.stderr);
    server = serveFolder(path.resolve(site));
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    // Chromium's sandbox refuses to start as root.
    const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
});

after(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (work) {
        fs.rmSync(work, { recursive: true, force: true });
    }
});

// A page of its own browser context: storage of its own, kept across reloads.
async function openPage(t, viewport = { width: 1000, height: 800 }) {
    const context = await browser.createBrowserContext();
    t.after(() => context.close());
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    page.problems = problems;
    await page.setViewport(viewport);
    await page.goto(origin + "/");
    await waitForScreen(page, "welcome", "the welcome screen");
    return page;
}

async function sendExpected(page, name) {
    const rgb = expectedBytes(name).toString("base64");
    await page.evaluate(
        (name, rgb) => {
            window.velmarrowExpected = window.velmarrowExpected || {};
            const bytes = Uint8Array.from(atob(rgb), (c) => c.charCodeAt(0));
            window.velmarrowExpected[name] = bytes;
        },
        name,
        rgb,
    );
}

// Pixels of the canvas that differ from an expected screen, with the first.
function canvasDifferences(name) {
    const expected = window.velmarrowExpected[name];
    const canvas = document.getElementById("canvas");
    const actual = canvas.getContext("2d").getImageData(0, 0, 800, 600).data;
    let count = 0;
    let first = null;
    for (let i = 0, j = 0; j < expected.length; i += 4, j += 3) {
        if (actual[i] !== expected[j] || actual[i + 1] !== expected[j + 1] || actual[i + 2] !== expected[j + 2]) {
            if (count++ === 0) {
                const pixel = j / 3;
                first = { x: pixel % 800, y: Math.floor(pixel / 800), actual: [...actual.slice(i, i + 3)] };
            }
        }
    }
    return { count, first };
}

async function waitForScreen(page, name, what) {
    const known = await page.evaluate((name) => Boolean(window.velmarrowExpected?.[name]), name).catch(() => false);
    if (!known) {
        await sendExpected(page, name);
    }
    try {
        await page.waitForFunction(
            (name, differences) => new Function(`return (${differences})`)()(name).count === 0,
            { polling: "raf", timeout: timeoutMs },
            name,
            canvasDifferences.toString(),
        );
    } catch (error) {
        const found = await page.evaluate(
            (name, differences) => new Function(`return (${differences})`)()(name),
            name,
            canvasDifferences.toString(),
        );
        const shot = path.join(os.tmpdir(), `velmarrow_web_failed_${name}.png`);
        await (await page.$("#canvas")).screenshot({ path: shot });
        throw new Error(`${what}: ${found.count} pixels differ, first ${JSON.stringify(found.first)}; canvas in ${shot}`);
    }
}

// Typed at a pace the program's 25 ms polls keep up with: the queue holds 15.
async function type(page, text) {
    await page.keyboard.type(text, { delay: 8 });
}

async function press(page, ...keys) {
    for (const key of keys) {
        await page.keyboard.press(key);
    }
}

// A key event as the browser gets it from the system, for characters and
// modifier states that the US layout of the driver does not produce.
async function rawKey(page, { key, code, text = "", modifiers = 0 }) {
    const session = await page.createCDPSession();
    await session.send("Input.dispatchKeyEvent", { type: "keyDown", key, code, text, unmodifiedText: text, modifiers });
    await session.send("Input.dispatchKeyEvent", { type: "keyUp", key, code, modifiers });
    await session.detach();
}
const ALT = 1;
const CTRL = 2;

function storedFile(page, name) {
    return page.evaluate((name) => {
        const bytes = Module.velmarrowFiles.read(name);
        if (!bytes) {
            return null;
        }
        let text = "";
        for (let i = 0; i < bytes.length; i += 8192) {
            text += String.fromCharCode(...bytes.subarray(i, i + 8192));
        }
        return btoa(text);
    }, name);
}

// Clicks a download button and returns the bytes the browser saved.
async function download(page, button, name) {
    const folder = fs.mkdtempSync(path.join(work, "download_"));
    const session = await browser.target().createCDPSession();
    try {
        await session.send("Browser.setDownloadBehavior", {
            behavior: "allow",
            downloadPath: folder,
            eventsEnabled: true,
            browserContextId: page.browserContext().id,
        });
        const done = new Promise((resolve, reject) => {
            session.on("Browser.downloadProgress", (event) => {
                if (event.state === "completed") resolve();
                if (event.state === "canceled") reject(new Error(`the download of ${name} was cancelled`));
            });
        });
        await page.click(button);
        await done;
        return fs.readFileSync(path.join(folder, name));
    } finally {
        await session.detach();
    }
}

async function makeMessage(page, message, password, prompt) {
    await press(page, "1");
    await waitForScreen(page, "instructions", "the instructions");
    await type(page, message);
    await press(page, "Enter");
    await waitForScreen(page, prompt, "the password prompt");
    await type(page, password);
    await press(page, "Enter");
    await waitForScreen(page, "welcome", "the menu after making");
}

async function readMessage(page, password, result) {
    await press(page, "2");
    await waitForScreen(page, "readPassword", "the password question");
    await type(page, password);
    await press(page, "Enter");
    await waitForScreen(page, result, "the decoded message");
}

// The page's whole accessibility tree as Chromium gives it to screen readers.
async function accessibilityTree(page) {
    const session = await page.createCDPSession();
    try {
        await session.send("Accessibility.enable");
        return (await session.send("Accessibility.getFullAXTree")).nodes;
    } finally {
        await session.detach();
    }
}

// The texts under the node of the log role, in order, and the log itself.
function logOf(nodes) {
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const log = nodes.find((node) => node.role?.value === "log");
    const texts = [];
    const walk = (id) => {
        const node = byId.get(id);
        if (node?.role?.value === "StaticText") {
            texts.push(node.name?.value ?? "");
        }
        for (const child of node?.childIds ?? []) {
            walk(child);
        }
    };
    for (const child of log?.childIds ?? []) {
        walk(child);
    }
    return { log, texts };
}

async function waitForLog(page, condition, what) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const nodes = await accessibilityTree(page);
        const found = logOf(nodes);
        if (found.log && condition(found.texts)) {
            return { nodes, ...found };
        }
        assert.ok(Date.now() < deadline, `timed out waiting for ${what}: ${JSON.stringify(found.texts)}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

describe("the web page", () => {
    test("shows the welcome screen pixel for pixel, titled, scaled by whole steps on black", async (t) => {
        const page = await openPage(t);
        assert.equal(await page.title(), "Velmarrow. (By Quembly \u2014 January 2015.)");
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("canvas")).imageRendering), "pixelated");
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("screen")).backgroundColor), "rgb(0, 0, 0)");
        // Viewport, device pixel ratio, and the canvas's CSS width they give:
        // 800 x scale / ratio, scale the largest whole step that fits. (Each
        // case changes the size too: Chromium's emulated ratio alone tells
        // the page nothing.)
        const cases = [
            { width: 1000, height: 800, deviceScaleFactor: 1, cssWidth: 800 },
            { width: 1800, height: 1400, deviceScaleFactor: 1, cssWidth: 1600 },
            { width: 1000, height: 800, deviceScaleFactor: 2, cssWidth: 800 },
            { width: 1010, height: 810, deviceScaleFactor: 1.5, cssWidth: 800 / 1.5 },
            { width: 600, height: 400, deviceScaleFactor: 1, cssWidth: 800 },
        ];
        for (const { cssWidth, ...viewport } of cases) {
            await page.setViewport(viewport);
            await page.waitForFunction(
                (cssWidth) => Math.abs(document.getElementById("canvas").getBoundingClientRect().width - cssWidth) < 0.01,
                { timeout: timeoutMs },
                cssWidth,
            );
            const { canvas, box } = await page.evaluate(() => ({
                canvas: document.getElementById("canvas").getBoundingClientRect().toJSON(),
                box: document.getElementById("screen").getBoundingClientRect().toJSON(),
            }));
            assert.ok(Math.abs(canvas.height - (cssWidth * 3) / 4) < 0.01, JSON.stringify(viewport));
            if (canvas.width <= box.width) {
                // Centred in the black box.
                assert.ok(Math.abs(canvas.x - box.x - (box.width - canvas.width) / 2) <= 1, JSON.stringify(viewport));
            }
        }
        await waitForScreen(page, "welcome", "the welcome screen after the resizes");
        // A canvas the browser dropped, and a page shown again, are painted whole.
        for (const [target, type] of [["canvas", "contextrestored"], ["document", "visibilitychange"]]) {
            await page.evaluate(
                (target, type) => {
                    const canvas = document.getElementById("canvas");
                    canvas.getContext("2d").clearRect(0, 0, 800, 600);
                    (target === "canvas" ? canvas : document).dispatchEvent(new Event(type));
                },
                target,
                type,
            );
            await waitForScreen(page, "welcome", `the welcome screen after ${type}`);
        }
        assert.deepEqual(page.problems, []);
    });

    test("makes and reads a message with real keys; the files survive a reload", async (t) => {
        const page = await openPage(t);
        await makeMessage(page, "Hello| world", "pw", "helloPrompt");
        const bitmap = await download(page, "#downloadImage", "WhiteSample.bmp");
        assert.ok(bitmap.equals(expectedBytes("helloBitmap")), "WhiteSample.bmp as the desktop program writes it");

        await readMessage(page, "pw", "helloResult");
        await press(page, "y");
        await waitForScreen(page, "welcome", "the menu after reading");
        const messages = await download(page, "#downloadMessages", "Messages.txt");
        assert.equal(messages.toString("latin1"), "Hello, world\r\n");

        await page.reload();
        await waitForScreen(page, "welcome", "the welcome screen after the reload");
        assert.equal(Buffer.from(await storedFile(page, "WhiteSample.bmp"), "base64").compare(expectedBytes("helloBitmap")), 0);
        assert.equal(Buffer.from(await storedFile(page, "Messages.txt"), "base64").toString("latin1"), "Hello, world\r\n");
        // The image read at start-up is the stored one.
        await readMessage(page, "pw", "helloResult");
        await press(page, "n");
        await waitForScreen(page, "welcome", "the menu after reading again");
        assert.deepEqual(page.problems, []);
    });

    test("downloads the picture as a PNG, which opens from disk and reads back", async (t) => {
        const page = await openPage(t);
        await makeMessage(page, "Hello| world", "pw", "helloPrompt");
        const png = await download(page, "#downloadPng", "WhiteSample.png");
        assert.ok(png.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), "a PNG");
        // 256 x 600, a 1-bit palette, and a few hundred bytes in all.
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [256, 600, 1, 3]);
        assert.ok(png.length < 400, `${png.length} bytes`);

        const picture = path.join(work, "sent.png");
        fs.writeFileSync(picture, png);
        await makeMessage(page, "Something else", "pw", "somethingPrompt");
        const reloaded = page.waitForNavigation();
        await (await page.$("#imageFile")).uploadFile(picture);
        await reloaded;
        await waitForScreen(page, "welcome", "the welcome screen with the opened PNG");
        await readMessage(page, "pw", "helloResult");
        await press(page, "n");
        await waitForScreen(page, "welcome", "the menu after reading");
        assert.deepEqual(page.problems, []);
    });

    test("reads a picture and a ToHide.txt opened from disk", async (t) => {
        const page = await openPage(t);
        const picture = path.join(work, "picked.bmp");
        fs.writeFileSync(picture, expectedBytes("pickedBitmap"));
        const reloaded = page.waitForNavigation();
        await (await page.$("#imageFile")).uploadFile(picture);
        await reloaded;
        await waitForScreen(page, "welcome", "the welcome screen with the opened picture");
        await readMessage(page, "zz", "pickedResult");
        await press(page, "n");
        await waitForScreen(page, "welcome", "the menu after reading");

        const toHide = path.join(work, "ToHide.txt");
        fs.writeFileSync(toHide, "Meet at noon, bring tea\r\n");
        await (await page.$("#toHideFile")).uploadFile(toHide);
        await page.waitForFunction(() => document.getElementById("status").textContent.includes("ToHide.txt"), {
            timeout: timeoutMs,
        });
        await press(page, "3");
        await waitForScreen(page, "convertPrompt", "the password prompt without instructions");
        await type(page, "key");
        await press(page, "Enter");
        await waitForScreen(page, "welcome", "the menu after converting");
        const bitmap = await download(page, "#downloadImage", "WhiteSample.bmp");
        assert.ok(bitmap.equals(expectedBytes("convertBitmap")));
        assert.deepEqual(page.problems, []);
    });

    test("editing keys reach the program, the browser keeps none of them", async (t) => {
        const page = await openPage(t);
        await press(page, "1");
        await waitForScreen(page, "instructions", "the instructions");
        await type(page, "zz");
        await press(page, "Escape");
        await type(page, "abcd");
        // acd, cd, then Tab pads to column 8; F5 and Alt+F would reload the
        // page and open the browser's menu, here they type nothing.
        await press(page, "ArrowLeft", "ArrowLeft", "Backspace", "Home", "Delete", "End", "Tab", "F5");
        await page.keyboard.down("Alt");
        await press(page, "f");
        await page.keyboard.up("Alt");
        await type(page, "x");
        await page.keyboard.down("Shift");
        await press(page, "KeyY");
        await page.keyboard.up("Shift");
        // é in code page 437, and AltGr as Windows reports it (Ctrl+Alt).
        await rawKey(page, { key: "\u00e9", code: "Digit2", text: "\u00e9" });
        await rawKey(page, { key: "@", code: "KeyQ", text: "@", modifiers: ALT | CTRL });
        await waitForScreen(page, "editedTyped", "the edited line");
        assert.equal(await page.evaluate(() => document.activeElement.id), "canvas");
        await press(page, "Enter");
        await type(page, "pw");
        await press(page, "Enter");
        await waitForScreen(page, "welcome", "the menu after making");
        assert.equal(Buffer.from(await storedFile(page, "WhiteSample.bmp"), "base64").compare(expectedBytes("editedBitmap")), 0);
        assert.deepEqual(page.problems, []);
    });

    test("sixteen keys arriving while the program sleeps keep the newest fifteen", async (t) => {
        const page = await openPage(t);
        await press(page, "1");
        await waitForScreen(page, "instructions", "the instructions");
        // All in one task of the page, so the program cannot poll between
        // them (events made by the page itself: the driver's real ones each
        // take a task of their own).
        await page.evaluate(() => {
            const canvas = document.getElementById("canvas");
            for (const letter of "abcdefghijklmnop") {
                const code = "Key" + letter.toUpperCase();
                canvas.dispatchEvent(new KeyboardEvent("keydown", { key: letter, code, bubbles: true, cancelable: true }));
            }
        });
        await waitForScreen(page, "newestFifteen", "the fifteen newest keys");
        assert.deepEqual(page.problems, []);
    });

    test("a decoded bell sounds while printing holds the screen lock; the page goes on", async (t) => {
        const page = await openPage(t);
        await makeMessage(page, "A", "pp", "letterPrompt");
        await press(page, "2");
        await waitForScreen(page, "readPassword", "the password question");
        // 65 + 112 - 170: the message reads back as the bell, code 7.
        await rawKey(page, { key: "\u00ac", code: "Backquote", text: "\u00ac" });
        await waitForScreen(page, "oneMasked", "the masked password");
        await press(page, "Enter");
        await waitForScreen(page, "emptyResult", "the result, the bell printed as a tone");
        assert.equal(await page.evaluate(() => Module.velmarrowTones), 1);
        await press(page, "n");
        await waitForScreen(page, "welcome", "the menu after the bell");
        assert.deepEqual(page.problems, []);
    });

    test("a second page of the site waits until the first one closes", async (t) => {
        const first = await openPage(t);
        const second = await first.browserContext().newPage();
        await second.setViewport({ width: 1000, height: 800 });
        await second.goto(origin + "/");
        await second.waitForFunction(() => document.getElementById("status").textContent.includes("another tab"), {
            timeout: timeoutMs,
        });
        assert.equal(await second.evaluate(() => Boolean(window.Module?.velmarrowCanvas)), false, "the second page started");
        await first.close();
        await waitForScreen(second, "welcome", "the welcome screen once the first page closed");
        assert.equal(await second.evaluate(() => document.getElementById("status").textContent), "");
    });

    test("screen readers find the screen's rows in a polite log; a password is only its asterisks", async (t) => {
        const page = await openPage(t);
        const menu = [
            "Please choose an option:",
            "1. Make a hidden message image.",
            "2. Read a hidden message image.",
            "3. Convert the ToHide.txt file to a hidden message image.",
            "4. Quit.",
        ];
        const welcome = await waitForLog(page, (texts) => texts.map((text) => text.trim()).includes("4. Quit."), "the menu's rows");
        assert.deepEqual(welcome.texts.map((text) => text.trim()), ["Welcome to Quembly's Velmarrow.", ...menu]);
        const live = welcome.log.properties?.find((property) => property.name === "live");
        assert.equal(live?.value?.value, "polite");
        // Shown only as the picture: the log takes no room on the page.
        const box = await page.evaluate(() => document.getElementById("text").getBoundingClientRect().toJSON());
        assert.ok(box.width <= 1 && box.height <= 1, JSON.stringify(box));

        await press(page, "2");
        await waitForScreen(page, "readPassword", "the password question");
        const password = "Swordfish";
        await type(page, password);
        const typed = await waitForLog(page, (texts) => texts.includes("*".repeat(password.length)), "the asterisks");
        const everything = JSON.stringify(typed.nodes).toLowerCase();
        assert.ok(!everything.includes(password.toLowerCase()), "the password is nowhere in the accessibility tree");
        await press(page, "Enter");
        await waitForLog(page, (texts) => texts.some((text) => text.includes("The hidden message is:")), "the result's heading");
        await press(page, "n");
        await waitForLog(page, (texts) => texts.map((text) => text.trim()).includes("4. Quit."), "the menu again");
        assert.deepEqual(page.problems, []);
    });

    test("Alt+Enter and the button switch full screen; choice 4 ends the program", async (t) => {
        const page = await openPage(t);
        const fullScreenIs = (wanted) =>
            page.waitForFunction((wanted) => (document.fullscreenElement?.id === "screen") === wanted, { timeout: timeoutMs }, wanted);
        await page.keyboard.down("Alt");
        await press(page, "Enter");
        await page.keyboard.up("Alt");
        await fullScreenIs(true);
        await waitForScreen(page, "welcome", "the welcome screen in full screen");
        await page.keyboard.down("Alt");
        await press(page, "Enter");
        await page.keyboard.up("Alt");
        await fullScreenIs(false);
        await page.click("#fullScreen");
        await fullScreenIs(true);
        // The console follows the page: one Alt+Enter leaves again.
        await page.keyboard.down("Alt");
        await press(page, "Enter");
        await page.keyboard.up("Alt");
        await fullScreenIs(false);
        // The Enter of Alt+Enter reached no one: the next key is taken as usual.
        await press(page, "2");
        await waitForScreen(page, "readPassword", "the password question");
        await press(page, "Enter", "n");
        await waitForScreen(page, "welcome", "the menu again");
        await press(page, "4");
        await page.waitForFunction(() => document.getElementById("status").textContent.includes("has ended"), {
            timeout: timeoutMs,
        });
        assert.deepEqual(page.problems, []);
    });
});

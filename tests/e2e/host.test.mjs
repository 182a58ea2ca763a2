// The host as a browser sees it: the served document, the host module's calls and events,
// the asset protocol's scope, and the bridge's refusals.
import assert from "node:assert/strict";
import { request } from "node:http";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openInterface, outputDir, startServer } from "./harness.mjs";

function rawRequest(server, { method = "GET", path: target = "/", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: server.port, method, path: target, headers }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on("error", reject);
    if (body) req.write(body);
    req.end();
  });
}

describe("served interface", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("shows the start screen first, then the layout, and answers a command", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    // Hold the application script back, so that only the document's own start screen can show.
    let releaseScript;
    const scriptHeld = new Promise((resolve) => (releaseScript = resolve));
    await page.route("**/assets/*.js", async (route) => {
      await scriptHeld;
      await route.continue();
    });
    const response = await page.goto(server.url, { waitUntil: "commit" });
    assert.equal(response.status(), 200);
    await page.locator("#initial-splash").waitFor();
    assert.equal(await page.locator("#splash-slogan").textContent(), "柯岚舟，让磁盘优化更简单");
    assert.equal(await page.locator("html").getAttribute("data-splash-theme"), "light");
    assert.equal(await page.locator(".tolvaskern-app").count(), 0);
    releaseScript();
    await page.locator(".tolvaskern-app").waitFor();
    const answer = await page.evaluate(() => window.tolvaskernHost.invoke("format_size", { bytes: 1536 }));
    assert.equal(answer, "1.50 KB");
    await page.screenshot({ path: path.join(outputDir, "bridge-layout.png") });
    await context.close();
  });

  it("answers the version and refuses operations outside the allow-list", async () => {
    const { context, page } = await openInterface(browser, server);
    assert.equal(await page.evaluate(() => window.tolvaskernHost.getVersion()), "2.20.2");
    for (const name of ["plugin:window|set_title", "plugin:dialog|open", "plugin:opener|open_path"]) {
      const error = await page.evaluate((cmd) => window.tolvaskernHost.invoke(cmd, {}).then(() => null, String), name);
      assert.equal(error, `${name} not allowed`);
    }
    const fileLink = await page.evaluate(() =>
      window.tolvaskernHost.openUrl("file:///etc/passwd").then(() => null, String));
    assert.equal(fileLink, "Not allowed to open url");
    const missing = await page.evaluate(() => window.tolvaskernHost.invoke("no_such_command").then(() => null, String));
    assert.equal(missing, "command no_such_command not found");
    await context.close();
  });

  it("delivers an event emitted by the back end once listen has resolved", async () => {
    const { context, page } = await openInterface(browser, server);
    await page.evaluate(async () => {
      const host = window.tolvaskernHost;
      window.pings = [];
      window.stopPings = await host.listen("e2e:ping", (event) => window.pings.push(event.payload));
      await host.invoke("plugin:event|emit", { event: "e2e:ping", payload: { n: 1, text: "进度" } });
    });
    await page.waitForFunction(() => window.pings.length > 0);
    const received = await page.evaluate(() => {
      window.stopPings();
      return window.pings;
    });
    assert.deepEqual(received, [{ n: 1, text: "进度" }]);
    await context.close();
  });

  it("carries the content-security policy, so an injected inline script does not run", async () => {
    const { context, page } = await openInterface(browser, server);
    const document = await page.evaluate(async () => {
      const response = await fetch("/");
      return response.headers.get("content-security-policy");
    });
    assert.match(document, /script-src 'self' 'sha256-[A-Za-z0-9+/=]+'/);
    assert.match(document, /connect-src 'self'/);
    const ran = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__injected = true;";
      document.body.appendChild(script);
      const image = document.createElement("img");
      image.setAttribute("onerror", "window.__injected = true;");
      // Listeners run in the order they were added: once this one has, the attribute's had its turn.
      const failed = new Promise((resolve) => image.addEventListener("error", resolve));
      image.src = "/no-such-image.png";
      document.body.appendChild(image);
      await failed;
      return window.__injected === true;
    });
    assert.equal(ran, false);
    await context.close();
  });

  it("serves the allowed wallpaper through convertFileSrc and refuses other files", async (t) => {
    const { context, page } = await openInterface(browser, server);
    const picture = machine.hostPath("C:\\Users\\tester\\Documents\\photo.png");
    writeFileSync(picture, Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"));
    const secret = machine.hostPath("C:\\Users\\tester\\Documents\\secret.txt");
    writeFileSync(secret, "secret");
    const result = await page.evaluate(async () => {
      const host = window.tolvaskernHost;
      let installed;
      try {
        installed = await host.invoke("install_wallpaper", { source: "C:\\Users\\tester\\Documents\\photo.png" });
      } catch (error) {
        return { error: String(error) };
      }
      const allowed = await fetch(host.convertFileSrc(installed));
      const refused = await fetch(host.convertFileSrc("C:\\Users\\tester\\Documents\\secret.txt"));
      const bytes = new Uint8Array(await allowed.arrayBuffer());
      return { installed, allowed: allowed.status, size: bytes.length, refused: refused.status };
    });
    await context.close();
    if (result.error === "command install_wallpaper not found") {
      t.skip("the wallpaper commands are not in this build yet");
      return;
    }
    assert.equal(result.error, undefined);
    assert.match(result.installed, /wallpaper\.png$/i);
    assert.equal(result.allowed, 200);
    assert.equal(result.size, 16);
    assert.equal(result.refused, 403);
  });

  it("refuses requests without the session, from another origin or for another host", async () => {
    const withoutCookie = await rawRequest(server, { path: "/" });
    assert.equal(withoutCookie.status, 401);
    const wrongToken = await rawRequest(server, { path: "/?token=00" });
    assert.equal(wrongToken.status, 403);

    const exchange = await rawRequest(server, { path: `/?token=${server.token}` });
    assert.equal(exchange.status, 303);
    const cookie = exchange.headers["set-cookie"][0];
    assert.match(cookie, /HttpOnly/);
    assert.match(cookie, /SameSite=Strict/);
    const session = cookie.split(";")[0];

    const call = (headers) =>
      rawRequest(server, {
        method: "POST",
        path: "/_bridge/invoke",
        headers: { "Content-Type": "application/json", Cookie: session, ...headers },
        body: JSON.stringify({ cmd: "plugin:app|version", args: {} }),
      });
    const good = await call({ Origin: server.origin });
    assert.equal(good.status, 200);
    assert.deepEqual(JSON.parse(good.text), { ok: "2.20.2" });
    assert.equal((await call({ Origin: "http://evil.example" })).status, 403);
    assert.equal((await call({})).status, 403);
    assert.equal((await call({ Origin: server.origin, Host: `evil.example:${server.port}` })).status, 421);
    const noSession = await rawRequest(server, {
      method: "POST",
      path: "/_bridge/invoke",
      headers: { "Content-Type": "application/json", Origin: server.origin },
      body: JSON.stringify({ cmd: "plugin:app|version", args: {} }),
    });
    assert.equal(noSession.status, 401);
  });
});

describe("an elevated run's address", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine({ elevated: true });
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("buys the session for the page that opened it and for no second client", async () => {
    const { context, page } = await openInterface(browser, server);
    const isAdmin = () => page.evaluate(() => window.tolvaskernHost.invoke("check_admin_privilege", {}));
    assert.equal(await isAdmin(), true);

    // What a program of the user's would do with the address it read.
    const again = await rawRequest(server, { path: `/?token=${server.token}` });
    assert.equal(again.status, 403);
    assert.equal(again.headers["set-cookie"], undefined);
    const call = await rawRequest(server, {
      method: "POST",
      path: "/_bridge/invoke",
      headers: { "Content-Type": "application/json", Origin: server.origin },
      body: JSON.stringify({ cmd: "check_admin_privilege", args: {} }),
    });
    assert.equal(call.status, 401);

    // The page goes on, a reload included.
    assert.equal(await isAdmin(), true);
    await page.reload();
    await page.locator(".tolvaskern-app").waitFor();
    assert.equal(await isAdmin(), true);
    await context.close();
  });
});

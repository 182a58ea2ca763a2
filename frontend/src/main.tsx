import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import * as host from "./host";
import { MinimalRoot } from "./MinimalRoot";
import "./main.css";

// Any script of this page can reach the host anyway; naming the module lets end-to-end tests
// drive the same code paths the views use.
Object.defineProperty(window, "tolvaskernHost", {
  value: Object.freeze({
    invoke: host.invoke,
    listen: host.listen,
    convertFileSrc: host.convertFileSrc,
    openUrl: host.openUrl,
    getVersion: host.getVersion,
  }),
});

// The start screen drawn by the document's inline script stays for at least 500 ms from the
// first frame; a script that arrives later replaces it at once.
const started = Number(document.documentElement.dataset.splashStartedAt);
const elapsed = Number.isFinite(started) ? Math.max(0, performance.now() - started) : 0;
const container = document.getElementById("root");

window.setTimeout(() => {
  if (!container) return;
  createRoot(container).render(
    <StrictMode>
      <MinimalRoot />
    </StrictMode>,
  );
}, Math.max(0, 500 - elapsed));

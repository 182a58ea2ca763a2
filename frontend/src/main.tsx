import * as host from "./host";
import { mountApp } from "./layout/mountApp";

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

host.connectEvents();
const container = document.getElementById("root");
if (container) mountApp(container);

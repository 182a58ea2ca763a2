// Shared set-up of the unit tests: on a loaded machine (CI has two cores) jsdom renders and
// animations can take far longer than the testing library's one-second default wait. A bound,
// not an expectation: within the test's own limit (vite.config.ts).
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 15_000 });

// Shared set-up of the unit tests: on a loaded machine (CI has two cores) jsdom renders and
// animations can take longer than the testing library's one-second default wait.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5_000 });

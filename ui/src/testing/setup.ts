import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { removeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  removeBridge();
  localStorage.clear();
});

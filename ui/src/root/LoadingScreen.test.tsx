import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { LoadingScreen } from "./LoadingScreen";

it("shows the brand and the loading line on the sign-in backdrop, without controls", () => {
  const { container } = render(<LoadingScreen />);
  const main = container.querySelector("main")!;
  expect(main.className).toBe("app login-screen");
  expect(main.querySelector(".login-card .login-brand")!.textContent).toBe("Quorvane Brimnote");
  expect(main.querySelector(".login-brand span")!.textContent).toBe("Brimnote");
  expect(screen.getByText("Loading…").className).toBe("login-sub");
  expect(main.querySelectorAll("button, input, img, svg")).toHaveLength(0);
});

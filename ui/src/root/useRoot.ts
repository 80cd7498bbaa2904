import { createContext, useContext } from "react";
import type { AppController } from "./controller";
import { useStore } from "./store";
import type { RootState } from "./state";

export const ControllerContext = createContext<AppController | null>(null);

export function useController(): AppController {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error("no AppController above this component");
  return controller;
}

export function useRootState<T>(select: (state: RootState) => T): T {
  return useStore(useController().store, select);
}

import { useEffect, useState } from "react";
import { KeyringNotice } from "../accounts/KeyringNotice";
import { LoginScreen } from "../login/LoginScreen";
import { MainLayout } from "../layout/MainLayout";
import { AppController } from "./controller";
import { LoadingScreen } from "./LoadingScreen";
import { mainLayoutShown } from "./state";
import { useStore } from "./store";
import { ControllerContext } from "./useRoot";

export function AppRoot(props: { controller?: AppController }) {
  // One controller and one editor for the page's whole life.
  const [controller] = useState(() => props.controller ?? new AppController());
  useEffect(() => {
    controller.start();
    return () => controller.detach();
  }, [controller]);
  useEffect(() => () => controller.dispose(), [controller]);

  const authLoaded = useStore(controller.store, (s) => s.authLoaded);
  const addingAccount = useStore(controller.store, (s) => s.addingAccount);
  const main = useStore(controller.store, mainLayoutShown);

  let screen;
  if (!authLoaded) screen = <LoadingScreen />;
  else if (!main)
    screen = (
      <LoginScreen
        onDone={() => void controller.signInDone()}
        onCancel={addingAccount ? controller.accounts.cancelAddAccount : undefined}
        notice={<KeyringNotice />}
      />
    );
  else screen = <MainLayout />;

  return <ControllerContext.Provider value={controller}>{screen}</ControllerContext.Provider>;
}

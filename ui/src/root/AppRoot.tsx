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
  // While a further account signs in (only the main layout offers that), the main layout stays as
  // it was laid out, hidden under the sign-in: drawn anew, a note of megabytes would hold the
  // window for seconds on the way back.
  const covered = authLoaded && addingAccount;

  let screen;
  if (!authLoaded) screen = <LoadingScreen />;
  else {
    const login = main ? null : (
      <LoginScreen
        onDone={() => void controller.signInDone()}
        onCancel={addingAccount ? controller.accounts.cancelAddAccount : undefined}
        notice={<KeyringNotice />}
      />
    );
    // Each keeps its place in the tree, so covering the main layout makes neither anew.
    screen = (
      <>
        {(main || covered) && <MainLayout covered={covered} />}
        {login && covered ? <div className="login-over">{login}</div> : login}
      </>
    );
  }

  return <ControllerContext.Provider value={controller}>{screen}</ControllerContext.Provider>;
}

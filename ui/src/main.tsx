import { createRoot } from "react-dom/client";
import "@blocknote/core/fonts/inter.css";
import "@blocknote/mantine/style.css";
import "./styles/app.css";
import { AppRoot } from "./root/AppRoot";

// No StrictMode: the root's start-up talks to the native side and must run once.
createRoot(document.getElementById("root")!).render(<AppRoot />);

import { createRoot } from "react-dom/client";
// Inter is small and the first screens use it; the editor's own styles come with its module.
import "@blocknote/core/fonts/inter.css";
import "./styles/app.css";
import { AppRoot } from "./root/AppRoot";

// No StrictMode: the root's start-up talks to the native side and must run once.
createRoot(document.getElementById("root")!).render(<AppRoot />);

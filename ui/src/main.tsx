import { createRoot } from "react-dom/client";
// Inter is small and the first screens use it; the editor's own styles come with its module.
import "@blocknote/core/fonts/inter.css";
import "./styles/app.css";
// Each feature keeps its rules in its own folder; all of them ship in the first stylesheet.
import "./notesRail/notesRail.css";
import "./templates/templates.css";
import "./search/search.css";
import "./entities/entities.css";
import "./time/time.css";
import "./accounts/accounts.css";
import "./extraction/extraction.css";
import "./assistant/assistant.css";
import "./updater/updater.css";
import "./fallback/fallback.css";
import { AppRoot } from "./root/AppRoot";

// No StrictMode: the root's start-up talks to the native side and must run once.
createRoot(document.getElementById("root")!).render(<AppRoot />);

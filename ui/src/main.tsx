import { createRoot } from "react-dom/client";
// Inter is small and the first screens use it; the editor's own styles come with its module.
import "@blocknote/core/fonts/inter.css";
import "./styles/app.css";
import "./styles/shared.css";
// Each feature keeps its rules in its own folder and styles only its own elements, so the order of
// these imports changes no look; all of them ship in the first stylesheet.
import "./notesRail/notesRail.css";
import "./templates/templates.css";
import "./search/search.css";
import "./entities/entities.css";
import "./time/time.css";
import "./accounts/accounts.css";
import "./extraction/extraction.css";
import "./assistant/assistant.css";
import "./fallback/fallback.css";
import { AppRoot } from "./root/AppRoot";

// The sign-in and loading cards are set in Inter; its faces come from the embedded assets and take
// a moment. Until they are ready the cards stay hidden rather than flash in a fallback font; a face
// that fails to load never keeps them hidden for long.
const INTER_FACES = ["400 15px Inter", "600 22px Inter", "700 22px Inter"];
if (document.fonts) {
  const root = document.documentElement;
  root.classList.add("fonts-pending");
  const reveal = () => root.classList.remove("fonts-pending");
  void Promise.all(INTER_FACES.map((face) => document.fonts.load(face))).then(reveal, reveal);
  setTimeout(reveal, 1500);
}

// No StrictMode: the root's start-up talks to the native side and must run once.
createRoot(document.getElementById("root")!).render(<AppRoot />);

import { createRoot } from "react-dom/client";
import "@blocknote/core/fonts/inter.css";
import "@blocknote/mantine/style.css";
import "./styles/app.css";
import { LoadingScreen } from "./root/LoadingScreen";

createRoot(document.getElementById("root")!).render(<LoadingScreen />);

import { Component, Suspense, type ReactNode } from "react";

interface Props {
  // What the panel is, as the user knows it ("Notes rail", "Time").
  label: string;
  children: ReactNode;
}

interface State {
  error: string | null;
}

// Each feature panel fails on its own: a render error (for instance from service data of an
// unexpected shape) shows in that panel, and the rest of the window keeps working. It also waits
// for a panel whose code is still on its way.
export class PanelBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error.message : String(error) };
  }

  componentDidCatch(error: unknown): void {
    console.error(`[ui] ${this.props.label} failed:`, error);
  }

  render() {
    if (this.state.error !== null)
      return (
        <div className="panel-failed" role="alert">
          ⚠️ {this.props.label} could not be shown: {this.state.error}
        </div>
      );
    return <Suspense fallback={null}>{this.props.children}</Suspense>;
  }
}

// Shown until the first account check has settled.
export function LoadingScreen() {
  return (
    <main className="app login-screen">
      <div className="login-card">
        <div className="login-brand">
          Quorvane <span>Brimnote</span>
        </div>
        <p className="login-sub">Loading…</p>
      </div>
    </main>
  );
}

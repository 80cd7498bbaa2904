// Shown until the first account check has settled.
export function LoadingScreen() {
  return (
    <main className="app login-screen">
      <div className="login-card">
        <h1 className="login-brand">
          Quorvane <span>Brimnote</span>
        </h1>
        <p className="login-sub">Loading…</p>
      </div>
    </main>
  );
}

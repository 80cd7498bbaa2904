// The brand mark, the same drawing the window and the desktop show.
export function LoginLogo() {
  return <img className="login-logo" src="/brand-mark.svg" alt="" aria-hidden="true" width="44" height="44" />;
}

export function LoginLogo() {
  return (
    <svg className="login-logo" aria-hidden="true" width="44" height="44" viewBox="0 0 44 44" fill="none">
      <rect x="6" y="5" width="24" height="30" rx="4" stroke="#d4d4d4" strokeWidth="2.5" />
      <path d="M11 13h14M11 19h10" stroke="#d4d4d4" strokeWidth="2.5" strokeLinecap="round" />
      <circle cx="28" cy="27" r="7" stroke="#10b981" strokeWidth="3" fill="#1e1e1e" />
      <path d="M33 32l6 6" stroke="#10b981" strokeWidth="3.5" strokeLinecap="round" />
    </svg>
  );
}

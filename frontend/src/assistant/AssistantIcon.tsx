// The assistant's line icon: a rounded robot head with an antenna, two eyes
// and a mouth, drawn in the current text colour.

export function AssistantIcon({ size = "1em", className }: { size?: string | number; className?: string }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 3.5v3" />
      <circle cx="12" cy="2.8" r="0.9" fill="currentColor" stroke="none" />
      <rect x="4" y="6.5" width="16" height="13" rx="4.5" />
      <circle cx="9" cy="12" r="1.2" fill="currentColor" stroke="none" />
      <circle cx="15" cy="12" r="1.2" fill="currentColor" stroke="none" />
      <path d="M9.5 15.8c1.5 1 3.5 1 5 0" />
      <path d="M2 11.5v3M22 11.5v3" />
    </svg>
  );
}

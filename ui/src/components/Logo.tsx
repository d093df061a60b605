// The product mark, drawn inline: the page loads no image from anywhere.
export function Logo({ variant = "horizontal", height = 32, alt }: { variant?: "horizontal" | "square"; height?: number; alt: string }) {
  const square = variant === "square";
  return (
    <svg
      className="tv-logo"
      role="img"
      aria-label={alt}
      height={height}
      viewBox={square ? "0 0 32 32" : "0 0 132 32"}
      xmlns="http://www.w3.org/2000/svg"
    >
      <rect x="1" y="1" width="30" height="30" rx="8" fill="currentColor" opacity="0.9" />
      <path d="M9 10h14M16 10v13" stroke="white" strokeWidth="3.5" strokeLinecap="round" />
      {!square && (
        <text x="40" y="23" fontSize="19" fontFamily="Quicksand, sans-serif" fontWeight="600" fill="currentColor">
          Tolvarek
        </text>
      )}
    </svg>
  );
}

// The drawings of the title bar's window buttons.

const common = { width: 10, height: 10, viewBox: "0 0 10 10", fill: "none", stroke: "currentColor", strokeWidth: 1 } as const;

export const MinimiseIcon = () => (
  <svg {...common} aria-hidden>
    <path d="M0 5.5h10" />
  </svg>
);

export const MaximiseIcon = () => (
  <svg {...common} aria-hidden>
    <rect x="0.5" y="0.5" width="9" height="9" />
  </svg>
);

export const RestoreIcon = () => (
  <svg {...common} aria-hidden>
    <rect x="0.5" y="2.5" width="7" height="7" />
    <path d="M2.5 2.5v-2h7v7h-2" />
  </svg>
);

export const CloseIcon = () => (
  <svg {...common} aria-hidden>
    <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
  </svg>
);

import type { ReactNode, SVGProps } from "react";

export type IconProps = SVGProps<SVGSVGElement>;

// Every picture is drawn on a 24 × 24 grid in the current text colour, one
// text line high unless the caller sizes it.
function icon(name: string, body: ReactNode, filled = false) {
  const Icon = (props: IconProps) => (
    <svg
      viewBox="0 0 24 24"
      width="1em"
      height="1em"
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden={props["aria-label"] ? undefined : true}
      {...props}
    >
      {body}
    </svg>
  );
  Icon.displayName = name;
  return Icon;
}

export const Error = icon(
  "Error",
  <>
    <path d="M12 3 2 20.5h20z" />
    <path d="M12 9.5v5" />
    <path d="M12 17.5v.01" />
  </>,
);

export const Show = icon(
  "Show",
  <>
    <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </>,
);

export const Hide = icon(
  "Hide",
  <>
    <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
    <path d="M4 4l16 16" />
  </>,
);

export const Delete = icon(
  "Delete",
  <>
    <path d="M3.5 6h17" />
    <path d="M9 6V3.5h6V6" />
    <path d="M5.5 6l1 14.5h11l1-14.5" />
    <path d="M10 10v7M14 10v7" />
  </>,
);

// The check mark is cut out of the square, so the background shows through.
export const FilledCheckmark = icon(
  "FilledCheckmark",
  <path
    fillRule="evenodd"
    d="M4 2h16a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm6.2 15.4 8.1-8.1-1.6-1.6-6.5 6.5-3-3-1.6 1.6z"
  />,
  true,
);

export const CheckCircle = icon(
  "CheckCircle",
  <>
    <circle cx="12" cy="12" r="9.5" />
    <path d="M7.5 12.5l3 3 6-6.5" />
  </>,
);

export const More = icon(
  "More",
  <>
    <circle cx="5" cy="12" r="2" />
    <circle cx="12" cy="12" r="2" />
    <circle cx="19" cy="12" r="2" />
  </>,
  true,
);

export const ExternalLink = icon(
  "ExternalLink",
  <>
    <path d="M11 4H5a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-6" />
    <path d="M14 3h7v7" />
    <path d="M21 3l-9 9" />
  </>,
);

export const NewProject = icon(
  "NewProject",
  <>
    <path d="M14 2.5H6a1.5 1.5 0 0 0-1.5 1.5v16A1.5 1.5 0 0 0 6 21.5h12a1.5 1.5 0 0 0 1.5-1.5V8z" />
    <path d="M14 2.5V8h5.5" />
    <path d="M12 11.5v6M9 14.5h6" />
  </>,
);

export const OpenProject = icon(
  "OpenProject",
  <>
    <path d="M3 19V5.5A1.5 1.5 0 0 1 4.5 4h4l2 2.5h7A1.5 1.5 0 0 1 19 8v2" />
    <path d="M3 19l3-8.5h16L19 19z" />
  </>,
);

export const Save = icon(
  "Save",
  <>
    <path d="M4 3h13l4 4v13a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z" />
    <path d="M7 3v5h9V3" />
    <rect x="7" y="13" width="10" height="8" />
  </>,
);

export const NewProjectScanBus = icon(
  "NewProjectScanBus",
  <>
    <path d="M11 21.5H6A1.5 1.5 0 0 1 4.5 20V4A1.5 1.5 0 0 1 6 2.5h8L19.5 8v3" />
    <path d="M14 2.5V8h5.5" />
    <circle cx="16.5" cy="16.5" r="3" />
    <path d="M18.7 18.7l2.8 2.8" />
  </>,
);

export const SaveAs = icon(
  "SaveAs",
  <>
    <path d="M10 21H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h11l3 3v4" />
    <path d="M7 3v4h7V3" />
    <path d="M13 12.5h5l3 3v6h-8z" />
    <path d="M16 18.5h2" />
  </>,
);

export const ReadFrom = icon(
  "ReadFrom",
  <>
    <path d="M3 14v5a1 1 0 0 0 1 1h16a1 1 0 0 0 1-1v-5" />
    <path d="M12 16V3" />
    <path d="M7 8l5-5 5 5" />
  </>,
);

export const WriteTo = icon(
  "WriteTo",
  <>
    <path d="M3 14v5a1 1 0 0 0 1 1h16a1 1 0 0 0 1-1v-5" />
    <path d="M12 3v13" />
    <path d="M7 11l5 5 5-5" />
  </>,
);

export const PanelClose = icon(
  "PanelClose",
  <>
    <rect x="3" y="4" width="18" height="16" rx="1.5" />
    <path d="M15 4v16" />
    <path d="M7 12h5.5M10 9l3 3-3 3" />
  </>,
);

export const PanelOpen = icon(
  "PanelOpen",
  <>
    <rect x="3" y="4" width="18" height="16" rx="1.5" />
    <path d="M15 4v16" />
    <path d="M12.5 12H7M9.5 9l-3 3 3 3" />
  </>,
);

export const ExpandRight = icon("ExpandRight", <path d="M9 6.5 15.5 12 9 17.5z" />, true);

export const ExpandDown = icon("ExpandDown", <path d="M6.5 9 12 15.5 17.5 9z" />, true);

export const LightCross = icon(
  "LightCross",
  <path d="M5 5l14 14M19 5 5 19" strokeWidth={1.25} />,
);

export const Icons = {
  Error,
  Show,
  Hide,
  Delete,
  FilledCheckmark,
  CheckCircle,
  More,
  ExternalLink,
  NewProject,
  OpenProject,
  Save,
  NewProjectScanBus,
  SaveAs,
  ReadFrom,
  WriteTo,
  PanelClose,
  PanelOpen,
  ExpandRight,
  ExpandDown,
  LightCross,
};

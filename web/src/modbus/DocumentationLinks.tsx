import { useTranslation } from "react-i18next";
import { documentationLinks, documentationPage, openOutside } from "./links";

export function DocumentationLinks() {
  const { t } = useTranslation();
  return (
    <nav className="flex flex-col gap-1 text-sm">
      {documentationLinks.map(({ key, anchor, sub }) => (
        <a
          key={key}
          href={documentationPage + anchor}
          className={`text-zelk underline ${sub ? "pl-4" : ""} ${key === "documentation" ? "font-bold" : ""}`}
          onClick={(event) => {
            event.preventDefault();
            openOutside(documentationPage + anchor);
          }}
        >
          {t(`modbus_helper.documentation_link.${key}`)}
        </a>
      ))}
    </nav>
  );
}

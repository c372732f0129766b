import { Trans } from "react-i18next";

// A text of the rich-text table: only line breaks, bold, italic, emphasis
// and paragraphs become markup.
export function RichText({ i18nKey, values }: { i18nKey: string; values?: Record<string, unknown> }) {
  return <Trans ns="richtext" i18nKey={i18nKey} values={values} />;
}

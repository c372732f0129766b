// The settings dialog: the window's language, applied at once and kept for
// every window.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettingsContext } from "../chrome/SettingsContext";
import { Dialog, DialogContent, DialogHeading, FormCard, Radio } from "../kit";

const choices = [
  { code: "en", key: "settings.english" },
  { code: "sv", key: "settings.swedish" },
] as const;

export function SettingsDialog() {
  const { open, setOpen } = useSettingsContext();
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent alignment="top-right" className="w-72">
        <SettingsContent />
      </DialogContent>
    </Dialog>
  );
}

function SettingsContent() {
  const { t, i18n } = useTranslation();
  // The language when the dialog was made, then the user's choices; a
  // regional code such as "en-GB" checks neither.
  const [language, setLanguage] = useState(i18n.language);
  return (
    <>
      <DialogHeading>{t("settings.title")}</DialogHeading>
      <FormCard title={t("settings.language")}>
        <div className="flex flex-col">
          {choices.map(({ code, key }) => (
            <Radio
              key={code}
              name="language"
              value={code}
              checked={language === code}
              onChange={() => {
                setLanguage(code);
                void i18n.changeLanguage(code);
              }}
            >
              {t(key)}
            </Radio>
          ))}
        </div>
      </FormCard>
    </>
  );
}

import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfigurableDff } from "../../dff/ConfigurableDff";
import { dialog } from "../../framework";
import { api, type DffJson } from "../../ipc";
import { Button } from "../../kit";

// Opens a DFF file and shows its form; each file gets a viewer of its own.
export function WebDff() {
  const { t } = useTranslation();
  const [shown, setShown] = useState<{ id: number; dffJson: DffJson } | undefined>(undefined);
  const opened = useRef(0);

  const open = async () => {
    setShown(undefined);
    const id = ++opened.current;
    const chosen = await dialog.open({ multiple: false, directory: false });
    const file = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!file) return;
    try {
      const dffJson = await api.get_dff_json(file);
      if (opened.current === id) setShown({ id, dffJson });
    } catch (error) {
      console.error("Failed to convert DFF", file, String(error));
    }
  };

  return (
    <div className="flex flex-col gap-2 p-2">
      <div>
        <Button variant="primary" onClick={() => void open()}>
          {t("web_dff.open_dff")}...
        </Button>
      </div>
      {shown && <ConfigurableDff key={shown.id} dffJson={shown.dffJson} />}
    </div>
  );
}

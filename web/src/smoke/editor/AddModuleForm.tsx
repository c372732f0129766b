import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { productCatalogue } from "../../catalogue/products";
import { Button, Input, Select } from "../../kit";
import { offeredDamperProducts, offeredIoProducts } from "../project/productLists";
import type { Project, SupportedProductId } from "../project/project";
import { addModules } from "./editing";
import { controlIds, ValidationAnchor } from "./validation";

export function AddModuleForm({
  project,
  allowUnreleased,
  onAdd,
}: {
  project: Project;
  allowUnreleased: boolean;
  onAdd: (project: Project, product: SupportedProductId, added: string[]) => void;
}) {
  const { t } = useTranslation();
  const [product, setProduct] = useState<SupportedProductId | undefined>(undefined);
  const [quantity, setQuantity] = useState("1");
  const [error, setError] = useState<string | undefined>(undefined);
  const quantityField = useRef<HTMLInputElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const options = [...offeredDamperProducts(allowUnreleased), ...offeredIoProducts(allowUnreleased)].map((id) => ({
    value: id as SupportedProductId,
    label: productCatalogue[id].displayName,
  }));

  const add = () => {
    if (product === undefined) return;
    const count = Math.max(1, Math.floor(Number(quantity)) || 1);
    const result = addModules(t, project, product, count);
    if (!result.ok) {
      setError(
        result.key === "add_module.error.quantity_left"
          ? t("smoke_configurator.add_module.error.quantity_left", { qty: result.qty })
          : t("smoke_configurator.add_module.error.reached_max"),
      );
      quantityField.current?.focus();
      return;
    }
    setError(undefined);
    setQuantity("1");
    onAdd(result.project, product, result.added);
    addButton.current?.focus();
  };

  return (
    <form
      className="flex items-center gap-2"
      aria-label="add modules"
      onSubmit={(event) => {
        event.preventDefault();
        add();
      }}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setError(undefined);
      }}
    >
      <div className="w-56">
        <Select
          options={options}
          value={product}
          placeholder={t("smoke_configurator.select_module")}
          compact
          onChange={(value) => {
            setProduct(value);
            setQuantity("1");
            setTimeout(() => quantityField.current?.focus(), 0);
          }}
        />
      </div>
      <Input
        ref={quantityField}
        aria-label={t("smoke_configurator.quantity")}
        placeholder={t("smoke_configurator.quantity")}
        type="number"
        min={1}
        step={1}
        value={quantity}
        onChange={(event) => setQuantity(event.currentTarget.value.replace(/[^0-9]/g, ""))}
        className="w-20"
      />
      {error !== undefined && (
        <span role="alert" className="text-sm text-red">
          {error}
        </span>
      )}
      <ValidationAnchor controlId={controlIds.addButton}>
        <Button ref={addButton} type="submit" variant="primary" disabled={product === undefined}>
          {t("smoke_configurator.add_module.add")}
        </Button>
      </ValidationAnchor>
    </form>
  );
}

import { useContext, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { groupAddressable, productCatalogue } from "../../catalogue/products";
import { AddressPicker, BareCheckbox, CloseButton, CollapsibleSection, Input, NumberPicker, Select } from "../../kit";
import { cx } from "../../kit/cx";
import { fireCellsInUse } from "../project/modules";
import { withoutControlCharacters } from "../project/names";
import { offeredDamperProducts, offeredIoProducts } from "../project/productLists";
import {
  isSupportedIoProduct,
  type DamperModule,
  type DamperProductId,
  type IoProductId,
  type IoConnection,
  type IoModule,
  type ModuleAddress,
  type Project,
  type ProjectModule,
  type SupportedProductId,
  type UnknownIoModule,
} from "../project/project";
import { useProjectContext } from "../ProjectContext";
import {
  changeAddress,
  changeProduct,
  connectionKindText,
  ioSectionTitle,
  partNameLength,
  replaceModule,
  setModuleFireCells,
  setPartEnabled,
  setPartName,
  trimPartName,
  updateConnection,
  type PartRef,
} from "./editing";
import { controlIds, ValidationAnchor, ValidationContext } from "./validation";

// The columns of a run's heading and rows. The damper name columns keep room for a name; a table
// wider than its area scrolls sideways.
export const damperColumns = "grid-cols-[9rem_11rem_minmax(10rem,1fr)_minmax(10rem,1fr)_11rem_2rem]";
export const ioColumns = "grid-cols-[9rem_11rem_minmax(0,1fr)_2rem]";

const appearanceClass = (appearance: number | undefined) =>
  appearance === undefined ? undefined : `module-appearing-${appearance % 2}`;

const offeredFireCells = 99;
const fireCellChoices = Array.from({ length: offeredFireCells }, (_, i) => i + 1);
const extraGroups = [61, 62, 63];

export interface RowProps {
  module: ProjectModule;
  allowUnreleased: boolean;
  /** Set while the module appears: the count of its appearances. */
  appearance: number | undefined;
  onAddressChanged: (moduleId: string) => void;
  onRemove: (module: ProjectModule, removeButton: HTMLButtonElement) => void;
}

function takenAddresses(project: Project, module: ProjectModule, product: string) {
  const others = project.modules
    .filter((m) => m.id !== module.id && m.address.group !== undefined && m.address.station !== undefined)
    .map((m) => ({ group: m.address.group!, station: m.address.station! }));
  const groupZeroOnly = isSupportedIoProduct(product) && !groupAddressable[product];
  // A station 0 entry closes the whole group.
  return groupZeroOnly ? [...others, ...extraGroups.map((group) => ({ group, station: 0 }))] : others;
}

function ModuleAddressPicker({ module, product, onAddressChanged }: { module: ProjectModule; product: string; onAddressChanged: (id: string) => void }) {
  const { project, setProject } = useProjectContext();
  return (
    <ValidationAnchor controlId={controlIds.address(module.id)}>
      <AddressPicker
        id={`${module.id}-address-picker`}
        compact
        useOnlyDamperModuleAddresses
        value={module.address}
        disabledAddresses={takenAddresses(project, module, product)}
        onChange={(address: ModuleAddress) => {
          if (address.group === module.address.group && address.station === module.address.station) return;
          setProject(replaceModule(project, changeAddress(module, address)));
          onAddressChanged(module.id);
        }}
      />
    </ValidationAnchor>
  );
}

/**
 * The product select offers the products of both kinds; a product of the other kind cannot be
 * taken, and the reason shows beside the select until it loses focus.
 */
function ProductSelect({ module, products }: { module: ProjectModule; products: readonly SupportedProductId[] }) {
  const { t } = useTranslation();
  const { project, setProject } = useProjectContext();
  const [refusal, setRefusal] = useState<string | undefined>(undefined);
  const options = products.map((id) => ({ value: id, label: productCatalogue[id].displayName }));
  return (
    <ValidationAnchor controlId={controlIds.product(module.id)}>
      <div
        className="relative"
        onBlur={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setRefusal(undefined);
        }}
      >
        <Select
          compact
          options={options}
          value={module.type === "unknownIo" ? undefined : module.productId}
          onChange={(product) => {
            const change = changeProduct(t, module, product);
            setRefusal(change.ok ? undefined : t(change.key));
            if (change.ok) setProject(replaceModule(project, change.module));
          }}
        />
        {refusal !== undefined && (
          <span role="alert" className="absolute top-full left-0 z-20 mt-1 w-max max-w-64 rounded bg-moon px-2 py-1 text-xs text-gray-dark shadow-md">
            {refusal}
          </span>
        )}
      </div>
    </ValidationAnchor>
  );
}

function RemoveButton({ module, onRemove }: { module: ProjectModule; onRemove: RowProps["onRemove"] }) {
  const { t } = useTranslation();
  const button = useRef<HTMLButtonElement>(null);
  return (
    <CloseButton
      ref={button}
      aria-label={t("smoke_configurator.remove_module")}
      title={t("smoke_configurator.remove_module")}
      data-remove-kind={module.type === "Damper" ? "damper" : "io"}
      onClick={() => onRemove(module, button.current!)}
    />
  );
}

function PartField({ module, part }: { module: DamperModule; part: PartRef }) {
  const { t } = useTranslation();
  const { project, setProject } = useProjectContext();
  const field = useRef<HTMLInputElement>(null);
  const value = part.kind === "alarm" ? module.alarm : module.dampers[part.index];
  const controlId = part.kind === "alarm" ? controlIds.alarm(module.id) : controlIds.damper(module.id, part.index);
  const label = part.kind === "alarm" ? t("component.alarm.one") : `${t("component.damper.one")} ${part.index + 1}`;
  return (
    <ValidationAnchor controlId={controlId} className="w-full min-w-0">
      <div className="flex min-w-0 items-center gap-1">
        <BareCheckbox
          aria-label={label}
          checked={value.enabled}
          onChange={(event) => setProject(replaceModule(project, setPartEnabled(t, module, part, event.currentTarget.checked)))}
        />
        <Input
          ref={field}
          aria-label={`${label} name`}
          maxLength={partNameLength}
          value={value.name}
          className="w-full min-w-0 py-1 text-sm"
          onChange={(event) => {
            const result = setPartName(t, module, part, event.currentTarget.value);
            setProject(replaceModule(project, result.module));
            if (result.toggled) setTimeout(() => field.current?.select(), 10);
          }}
          onBlur={() => {
            const trimmed = trimPartName(module, part);
            if (trimmed !== module) setProject(replaceModule(project, trimmed));
          }}
        />
      </div>
    </ValidationAnchor>
  );
}

/**
 * The fire cells a damper's field offers: 1 to 99, and those above that the module has held while
 * its row is shown (a unit or a file may number them up to 255), so that an edit keeps them.
 */
function useFireCellChoices(module: DamperModule): readonly number[] {
  const outside = module.associatedFirecells.filter((n) => n > offeredFireCells);
  const [held, setHeld] = useState<readonly number[]>(outside);
  const all = [...new Set([...held, ...outside])].sort((a, b) => a - b);
  if (all.length > held.length) setHeld(all);
  return all.length === 0 ? fireCellChoices : [...fireCellChoices, ...all];
}

export function DamperRow({ module, allowUnreleased, appearance, onAddressChanged, onRemove }: RowProps & { module: DamperModule }) {
  const { t } = useTranslation();
  const { project, setProject } = useProjectContext();
  const choices = useFireCellChoices(module);
  const products: SupportedProductId[] = [
    ...new Set<DamperProductId>([...offeredDamperProducts(allowUnreleased), module.productId]),
    ...offeredIoProducts(allowUnreleased),
  ];
  return (
    <div
      data-module-id={module.id}
      className={cx("grid items-center gap-3 rounded px-2 py-1", damperColumns, appearanceClass(appearance))}
    >
      <ModuleAddressPicker module={module} product={module.productId} onAddressChanged={onAddressChanged} />
      <ProductSelect module={module} products={products} />
      <div className="flex flex-col gap-1">
        {module.dampers.map((_, index) => (
          <PartField key={index} module={module} part={{ kind: "damper", index }} />
        ))}
      </div>
      <PartField module={module} part={{ kind: "alarm" }} />
      <ValidationAnchor controlId={controlIds.fireCells(module.id)}>
        <NumberPicker
          mode="ranges"
          options={choices}
          value={module.associatedFirecells}
          placeholder={t("component.firecell.select_multiple")}
          className="w-44!"
          onSelect={(cells) => setProject(setModuleFireCells(project, module, cells))}
        />
      </ValidationAnchor>
      <RemoveButton module={module} onRemove={onRemove} />
    </div>
  );
}

/** The functions offered, and a function from an SCP file that is none of them, so that the select shows it. */
function actionOptions(t: (key: string) => string, kind: IoConnection["type"], current: string) {
  const input = { value: "Fire Alarm Input", label: t("smoke_configurator.input_action") };
  const output = { value: "Fire Alarm Output", label: t("smoke_configurator.output_action") };
  const none = { value: "", label: t("smoke_configurator.no_function") };
  const offered = kind === "input" ? [input, none] : kind === "selectable" ? [input, output, none] : [output, none];
  return offered.some(({ value }) => value === current) ? offered : [{ value: current, label: current }, ...offered];
}

function ConnectionLine({ module, connection }: { module: IoModule | UnknownIoModule; connection: IoConnection }) {
  const { t } = useTranslation();
  const { project, setProject } = useProjectContext();
  const inUse = new Set(fireCellsInUse(project).map(({ id }) => id));
  const cellIds = project.fireCells.map(({ id }) => id);
  const disabled = new Set(cellIds.filter((id) => !inUse.has(id)));
  const change = (value: Partial<IoConnection>) => setProject(replaceModule(project, updateConnection(module, connection.id, value)));
  return (
    <div className="grid grid-cols-[11rem_12rem_11rem] items-center gap-3">
      <ValidationAnchor controlId={controlIds.connectionName(connection.id)} className="w-full">
        <Input
          aria-label={`${connectionKindText(t, connection.type)} #${connection.position}`}
          placeholder={`${connectionKindText(t, connection.type)} #${connection.position}`}
          maxLength={partNameLength}
          value={connection.name}
          className="w-full py-1 text-sm"
          onChange={(event) => change({ name: withoutControlCharacters(event.currentTarget.value) })}
        />
      </ValidationAnchor>
      <ValidationAnchor controlId={controlIds.connectionAction(connection.id)} className="w-full">
        <Select
          compact
          options={actionOptions(t, connection.type, connection.action)}
          value={connection.action}
          onChange={(action) => change({ action } as Partial<IoConnection>)}
        />
      </ValidationAnchor>
      <ValidationAnchor controlId={controlIds.fireCells(connection.id)}>
        <NumberPicker
          mode="ranges"
          options={cellIds}
          disabledOptions={disabled}
          value={connection.associatedFirecellIds}
          placeholder={t("component.firecell.select_multiple")}
          className="w-44!"
          onSelect={(cells) => change({ associatedFirecellIds: cells })}
        />
      </ValidationAnchor>
    </div>
  );
}

export function IoRow({ module, allowUnreleased, appearance, onAddressChanged, onRemove }: RowProps & { module: IoModule | UnknownIoModule }) {
  const { t } = useTranslation();
  // An undecided module chooses among its candidates.
  const ioChoices: IoProductId[] =
    module.type === "unknownIo" ? module.productId : [...new Set([...offeredIoProducts(allowUnreleased), module.productId])];
  const products: SupportedProductId[] = [...offeredDamperProducts(allowUnreleased), ...ioChoices];
  const product = module.type === "IO" ? module.productId : "";
  // A closed section holds no controls: a validation error that comes to one of them opens it
  // again (a new section, open at first). It stays the same section while the error moves within
  // it or leaves, so that a field being corrected keeps its focus.
  const error = useContext(ValidationContext);
  const errorHere = module.connections.some((connection) =>
    [controlIds.fireCells, controlIds.connectionName, controlIds.connectionAction].some((id) => error?.controlId === id(connection.id)),
  );
  const [section, setSection] = useState({ errorHere, openings: 0 });
  if (section.errorHere !== errorHere) setSection({ errorHere, openings: section.openings + (errorHere ? 1 : 0) });
  return (
    <div
      data-module-id={module.id}
      className={cx("grid items-start gap-3 rounded px-2 py-1", ioColumns, appearanceClass(appearance))}
    >
      <ModuleAddressPicker module={module} product={product} onAddressChanged={onAddressChanged} />
      <ProductSelect module={module} products={products} />
      <CollapsibleSection key={section.openings} title={ioSectionTitle(t, module.connections)} defaultOpen>
        <div className="flex flex-col gap-1 py-1">
          <div className="grid grid-cols-[11rem_12rem_11rem] gap-3 text-xs text-moon-thin">
            <span>{t("smoke_configurator.header.io.name")}</span>
            <span>{t("smoke_configurator.header.io.function")}</span>
            <span>{t("component.firecell.one")}</span>
          </div>
          {module.connections.map((connection) => (
            <ConnectionLine key={connection.id} module={module} connection={connection} />
          ))}
        </div>
      </CollapsibleSection>
      <RemoveButton module={module} onRemove={onRemove} />
    </div>
  );
}

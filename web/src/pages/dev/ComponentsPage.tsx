import type { ReactNode } from "react";
import {
  AddressPicker,
  Button,
  ButtonGroup,
  ButtonToggle,
  Card,
  Checkbox,
  CloseButton,
  Dialog,
  DialogActions,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogHeading,
  DialogTrigger,
  FileOpenButton,
  FormCard,
  HFlex,
  Icons,
  LargeTooltip,
  Link,
  NumberPicker,
  ProgressBar,
  Radio,
  RadioImage,
  Select,
  TextField,
  Tooltip,
} from "../../kit";
import { palette } from "../../theme/palette";
import { makerSiteUrl } from "../../theme/site";

// A showcase of the kit: every handler does nothing and fixed states stay.
const ignore = () => {};

const fireCells = Array.from({ length: 99 }, (_, i) => i + 1);
const heldFireCells = [1, 2, 3, 5];
const rejectAnyText = /^$/;

const buttonGroupOptions = [
  { label: "Option label 1", value: "Option value 1" },
  { label: "Option label 2", value: "Option value 2" },
];
const disabledGroupOptions = [
  { label: "Disabled label 1", value: "Disabled value 1" },
  { label: "Disabled label 2", value: "Disabled value 2" },
];
const selectOptions = [
  { label: "Select label 1", title: "Select title 1", value: "Select value 1" },
  { label: "Select label 2", title: "Select title 2", value: "Select value 2" },
];
const address = { group: 0, station: 1 };

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-2xl font-bold text-moon">{title}</h2>
      {children}
    </section>
  );
}

function Sub({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <h3 className="text-lg font-semibold text-moon">{title}</h3>
      {children}
    </div>
  );
}

export function ComponentsPage() {
  return (
    <div className="flex max-w-5xl flex-col gap-8 p-6 text-base">
      <section className="flex flex-col gap-3 leading-relaxed">
        <h1 className="text-3xl font-bold text-moon">Typography heading</h1>
        <p>
          This is a paragraph. It has several sentences to test text wrapping. A possible future improvement would be set a
          max-width for typography or p, but for now the layout of the application/page should ensure that a text line is not
          too long. According to the{" "}
          <Link href="https://en.wikipedia.org/wiki/Line_length" target="_blank">
            Wikipedia page for line lengths
          </Link>
          , depending on the type of text, anywhere from 45-100 chars can be appropriate. We should probably lean towards the
          shorter end, so about 60 chars per line.
        </p>
        <p>
          Another paragraphw with some styles. Some things are <strong className="font-bold">important</strong>, while other
          require <em>emphasis</em>. We also have a{" "}
          <Link href={makerSiteUrl} target="_blank">
            link to our web site
          </Link>
          . Some <code className="rounded bg-gray px-1 font-mono text-sm">code</code>, a <q>quote</q>.
        </p>
        <ul className="list-disc pl-6">
          <li>
            Unordered list
            <br />
            with line break
          </li>
          <li>AKA &quot;Dotted list&quot;</li>
          <li>
            Nested list
            <ul className="list-[circle] pl-6">
              <li>Nested item</li>
            </ul>
          </li>
        </ul>
        <ol className="list-decimal pl-6">
          <li>Ordered list</li>
          <li>Can be used for steps</li>
          <li>Allows to refer to an item (see item 2)</li>
          <li>
            Nested list
            <ol className="list-decimal pl-6">
              <li>Nested item</li>
            </ol>
          </li>
        </ol>
      </section>

      <Section title="Text styles">
        <Sub title="Sizes">
          <p>Normal size</p>
          <p className="text-lg">Large size</p>
          <p className="text-xl">Extra large size</p>
          <p className="text-2xl">Extra extra large size</p>
        </Sub>
        <Sub title="Weights">
          <p className="font-extralight">Extra light (200)</p>
          <p className="font-normal">Normal (400)</p>
          <p className="font-semibold">Semibold (600)</p>
          <p className="font-bold">Bold (700)</p>
          <p className="font-extrabold">Extrabold (800)</p>
        </Sub>
      </Section>

      <Section title="Colors">
        <HFlex>
          {palette
            .filter((color) => color.name !== null)
            .map((color) => (
              <div key={color.token} className="flex w-28 flex-col items-center gap-1 text-sm">
                <div className="h-14 w-full rounded border border-moon-thin" style={{ backgroundColor: color.value }} />
                {color.name}
              </div>
            ))}
        </HFlex>
      </Section>

      <Section title="Horizontal line">
        <hr className="border-moon-thin" />
      </Section>

      <Section title="Components">
        <Sub title="Buttons">
          <HFlex>
            <Button variant="primary" onClick={ignore}>
              Primary button
            </Button>
            <Button variant="primary" disabled>
              Disabled primary button
            </Button>
            <Button variant="secondary" onClick={ignore}>
              Secondary button
            </Button>
            <Button variant="secondary" disabled>
              Disabled secondary button
            </Button>
            <Button variant="delete" onClick={ignore}>
              Delete button
            </Button>
            <Button variant="delete" disabled>
              Delete button
            </Button>
            <CloseButton onClick={ignore} />
            <FileOpenButton variant="secondary" onOpen={ignore}>
              Open file button
            </FileOpenButton>
          </HFlex>
        </Sub>
        <Sub title="Button group">
          <HFlex>
            <ButtonGroup options={buttonGroupOptions} value="Option value 1" onChange={ignore} />
            <ButtonGroup options={disabledGroupOptions} onChange={ignore} disabled />
          </HFlex>
        </Sub>
      </Section>

      <Section title="Inputs">
        <Sub title="Checkboxes">
          <HFlex>
            <Checkbox checked={false} onChange={ignore}>
              Checkbox
            </Checkbox>
            <Checkbox checked onChange={ignore}>
              Checked checkbox
            </Checkbox>
            <Checkbox checked={false} onChange={ignore} disabled>
              Disabled checkbox
            </Checkbox>
            <Checkbox checked onChange={ignore} disabled>
              Disabled checked checkbox
            </Checkbox>
          </HFlex>
        </Sub>
        <Sub title="Radio buttons">
          <HFlex>
            <Radio name="components-radio" value="1" checked onChange={ignore}>
              Radio button
            </Radio>
            <Radio name="components-radio" value="2" checked={false} onChange={ignore}>
              Radio button
            </Radio>
            <Radio name="components-radio" value="3" checked={false} onChange={ignore} disabled>
              Disabled radio button
            </Radio>
          </HFlex>
          <HFlex>
            <ButtonToggle name="components-toggle" value="1" label="Toggle button" checked onChange={ignore} />
            <ButtonToggle name="components-toggle" value="2" label="Toggle button" checked={false} onChange={ignore} />
            <ButtonToggle name="components-toggle" value="3" label="Disabled toggle button" checked={false} onChange={ignore} disabled />
          </HFlex>
          <HFlex className="items-start">
            {[
              { title: "Image radio button", checked: true },
              { title: "Image radio button", checked: false },
              { title: "Disabled image radio button", checked: false, disabled: true },
            ].map((choice, index) => (
              <RadioImage
                key={index}
                name="components-image"
                value={String(index)}
                title={choice.title}
                checked={choice.checked}
                disabled={choice.disabled}
                onChange={ignore}
              >
                <div className="flex h-24 w-36 items-center justify-center rounded border border-moon-thin bg-gray text-sm">
                  This is an image
                </div>
              </RadioImage>
            ))}
          </HFlex>
        </Sub>
        <Sub title="Text inputs">
          <div className="grid max-w-3xl grid-cols-2 gap-x-6 gap-y-2">
            <TextField label="Text input" onChange={ignore} />
            <TextField label="Disabled text input" disabled onChange={ignore} />
            <TextField label="Compact text input" compact onChange={ignore} />
            <TextField label="Disabled compact text input" compact disabled onChange={ignore} />
            <TextField label="Invalid compact text input" compact regex={rejectAnyText} onChange={ignore} />
          </div>
        </Sub>
        <Sub title="Specials">
          <div className="flex flex-col gap-3">
            <NumberPicker mode="ranges" id="components-fire-cells" options={fireCells} value={heldFireCells} onSelect={ignore} />
            <HFlex className="items-end">
              <div className="w-56">
                <Select options={selectOptions} value="Select value 1" onChange={ignore} />
              </div>
              <div className="w-56">
                <Select options={selectOptions} value="Select value 1" onChange={ignore} disabled />
              </div>
            </HFlex>
            <HFlex>
              <AddressPicker id="components-address" value={address} onChange={ignore} />
              <AddressPicker id="components-address-disabled" value={address} onChange={ignore} disabled />
            </HFlex>
          </div>
        </Sub>
      </Section>

      <Section title="Cards">
        <HFlex className="items-start">
          <Card>Base card</Card>
          <FormCard title="Title">Form card</FormCard>
        </HFlex>
      </Section>

      <Section title="Dialog">
        <p>Click button to see dialog.</p>
        <Dialog>
          <DialogTrigger asChild>
            <Button variant="primary" className="w-fit">
              Dialog trigger
            </Button>
          </DialogTrigger>
          <DialogContent>
            <DialogHeading>Dialog heading</DialogHeading>
            <DialogDescription>Dialog description</DialogDescription>
            <DialogActions>
              <DialogClose variant="primary">Dialog close</DialogClose>
            </DialogActions>
          </DialogContent>
        </Dialog>
      </Section>

      <Section title="Icons">
        <HFlex className="text-3xl">
          <Icons.CheckCircle />
          <Icons.Delete />
          <Icons.Error />
          <Icons.FilledCheckmark />
          <Icons.Hide />
          <Icons.Show />
          <Icons.ExternalLink />
        </HFlex>
      </Section>

      <Section title="Progress bars">
        <ProgressBar value={0.5} large />
        <ProgressBar value={0.5} />
      </Section>

      <Section title="Tooltips">
        <HFlex className="gap-12 py-4">
          <Tooltip content="Tooltip content">
            <span>Tooltip</span>
          </Tooltip>
          <LargeTooltip content="Tooltip content" className="w-fit">
            <span>Large tooltip</span>
          </LargeTooltip>
        </HFlex>
      </Section>

      <Section title="Links">
        <HFlex>
          <Link href="#">Link with icon</Link>
          <Link href="#" icon={false}>
            Link without icon
          </Link>
        </HFlex>
      </Section>
    </div>
  );
}

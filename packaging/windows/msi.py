#!/usr/bin/env python3
"""Builds the Windows installer from the staged zip folder with Debian's
wixl (msitools):

    msi.py STAGE VERSION OUT.msi

Every file in STAGE, installed for one user, without administrator
rights, into %LOCALAPPDATA%\\Programs\\Brevora, with a Start menu shortcut
and an entry in the list of installed programs. A newer version replaces an
older one (MajorUpgrade under one fixed UpgradeCode); an older one refuses to
go over a newer one. The .wxs is written beside OUT.msi.

Windows Installer wants a per-user component's key path in HKCU rather than a
file: each component keeps one value under HKCU\\Software\\Brevora\\Installer,
which the uninstall takes away with the component.
"""

import os
import re
import subprocess
import sys
import uuid
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
# Never change: Windows Installer finds the older versions to replace by it.
UPGRADE_CODE = "{6C1E5B0A-3E0F-4D35-9B7C-2F0B8E4D6A51}"
# Component GUIDs follow from the folder they install to, so every version
# names a folder's component alike. The ProductCode follows from the
# version: a rebuild of the same version is the same product, where a new
# code would install beside it (MajorUpgrade replaces only older versions)
# and leave two entries in the programs list.
NAMESPACE = uuid.UUID("0e7c9d52-8a43-4b7e-9f5e-5d1b2f7c8a10")
KEY = r"Software\Brevora\Installer"


def ident(prefix, relative):
    return prefix + "_" + (re.sub(r"[^A-Za-z0-9_.]", "_", relative) or "root")


def guid(name):
    return "{" + str(uuid.uuid5(NAMESPACE, name)).upper() + "}"


def component(relative, names, indent):
    """One component per folder: its files, its HKCU key path, and the
    folder itself gone at uninstall."""
    cid = ident("c", relative)
    lines = [f'{indent}<Component Id="{cid}" Guid="{guid(relative or "/")}" Win64="yes">']
    for name in sorted(names):
        source = os.path.join(relative, name)
        lines.append(f'{indent}  <File Id={quoteattr(ident("f", os.path.join(relative, name)))} '
                     f'Name={quoteattr(name)} Source={quoteattr(source)}/>')
    lines.append(f'{indent}  <RegistryValue Root="HKCU" Key="{KEY}" Name="{cid}" '
                 'Type="integer" Value="1" KeyPath="yes"/>')
    lines.append(f'{indent}  <RemoveFolder Id="{ident("r", relative)}" On="uninstall"/>')
    lines.append(f"{indent}</Component>")
    return cid, lines


def tree(stage, relative, indent, components):
    folder = os.path.join(stage, relative)
    entries = sorted(os.listdir(folder))
    files = [e for e in entries if os.path.isfile(os.path.join(folder, e))]
    lines = []
    if files:
        cid, part = component(relative, files, indent)
        components.append(cid)
        lines += part
    for sub in entries:
        if os.path.isdir(os.path.join(folder, sub)):
            path = os.path.join(relative, sub)
            lines.append(f'{indent}<Directory Id={quoteattr(ident("d", path))} '
                         f'Name={quoteattr(sub)}>')
            lines += tree(stage, path, indent + "  ", components)
            lines.append(f"{indent}</Directory>")
    return lines


def wxs(stage, version):
    components = []
    files = tree(stage, "", " " * 12, components)
    icon = os.path.relpath(os.path.join(HERE, "brevora.ico"), stage)
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{guid("product " + version)}" Name="Brevora" Version="{version}" Manufacturer="Разработчики Brevora"
           Language="1049" Codepage="1251" UpgradeCode="{UPGRADE_CODE}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Languages="1049" SummaryCodepage="1251"
             Description="Brevora {version}: короткие ссылки и их QR-коды"/>
    <MajorUpgrade DowngradeErrorMessage="Уже установлена более новая версия Brevora."/>
    <Media Id="1" Cabinet="brevora.cab" EmbedCab="yes"/>
    <Icon Id="brevora.ico" SourceFile={quoteattr(icon)}/>
    <Property Id="ARPPRODUCTICON" Value="brevora.ico"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="LocalPrograms" Name="Programs">
          <Component Id="c_programs" Guid="{guid("Programs")}" Win64="yes">
            <RegistryValue Root="HKCU" Key="{KEY}" Name="c_programs" Type="integer" Value="1"
                           KeyPath="yes"/>
            <RemoveFolder Id="r_programs" On="uninstall"/>
          </Component>
          <Directory Id="INSTALLDIR" Name="Brevora">
{chr(10).join(files)}
          </Directory>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="c_shortcut" Guid="{guid("shortcut")}" Win64="yes">
          <Shortcut Id="s_brevora" Name="Brevora" Target="[INSTALLDIR]brevora.exe"
                    WorkingDirectory="INSTALLDIR"
                    Description="Короткие ссылки и QR-коды для длинных веб-адресов"/>
          <RegistryValue Root="HKCU" Key="{KEY}" Name="c_shortcut" Type="integer" Value="1"
                         KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Brevora" Level="1">
      <ComponentRef Id="c_programs"/>
      <ComponentRef Id="c_shortcut"/>
{chr(10).join(f'      <ComponentRef Id="{c}"/>' for c in components)}
    </Feature>
  </Product>
</Wix>
"""


def main(stage, version, out):
    # wixl takes sources relative to where it runs.
    source = os.path.abspath(os.path.splitext(out)[0] + ".wxs")
    with open(source, "w", encoding="utf-8") as f:
        f.write(wxs(os.path.abspath(stage), version))
    subprocess.run(["wixl", "--arch", "x64", "-o", os.path.abspath(out), source], cwd=stage,
                   check=True)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: msi.py STAGE VERSION OUT.msi")
    main(*sys.argv[1:])
